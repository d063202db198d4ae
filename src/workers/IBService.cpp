/*
 * Speaks to a Firebird server through its C API, by service requests and by a few SQL statements.
 * The IBRequest functions lay out a request as bytes, and TIBService logs in, starts the request,
 * polls its output line by line and detaches. The SQL side opens a short attachment for each job
 * and ends its statement and transaction with it. Both sides report errors through RaiseStatus,
 * which turns the status vector into an exception with the password masked. Handles are released
 * by destructors, while the blocks that carry a password are overwritten right after use.
 */
#include "IBService.h"

#include <ibase.h>

#include <QThread>

#include <cstring>

namespace {

// Builds the bytes of a service request: the action first, then tagged parameters in the order of
// the calls. The methods return the object itself so that calls can be chained.
class TSpb {
public:
    explicit TSpb(char action) { FBytes.append(action); }
    // Writes the tag, a two-byte length with the low byte first, then the text: 300 bytes give the
    // length bytes 0x2C 0x01. Two bytes hold at most 65535, so the text must stay within that.
    TSpb& Text(char tag, const QString& value) {
        const QByteArray v = value.toLocal8Bit();
        FBytes.append(tag);
        FBytes.append(char(v.size() & 0xFF));
        FBytes.append(char((v.size() >> 8) & 0xFF));
        FBytes.append(v);
        return *this;
    }
    // Four bytes, lowest first, whatever the byte order of the machine: 5 is written as 05 00 00
    // 00. No length goes before them, since the tag implies it.
    TSpb& Int(char tag, quint32 value) {
        FBytes.append(tag);
        for (int i = 0; i < 4; ++i)
            FBytes.append(char((value >> (8 * i)) & 0xFF));
        return *this;
    }
    // For parameters whose value is a single byte. Using Int here would add three bytes that the
    // server would read as further tags.
    TSpb& Byte(char tag, char value) {
        FBytes.append(tag);
        FBytes.append(value);
        return *this;
    }
    TSpb& Flag(char tag) {
        FBytes.append(tag);
        return *this;
    }
    QByteArray Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
};

// Text returns a reference to the temporary, so the move hands its bytes over where a plain return
// would copy them.
TSpb Properties(const QString& database) {
    return std::move(TSpb(isc_action_svc_properties).Text(isc_spb_dbname, database));
}

} // namespace

bool RefuseSignalShutdown() {
    // The callback captures nothing, which is what lets it convert to the plain function pointer
    // the C API takes. Shutdowns for other reasons get 0 and go ahead. The function returns true
    // when the callback was registered.
    ISC_STATUS_ARRAY status{};
    // A non-zero answer to the confirmation call cancels the shutdown.
    const auto refuse = [](const int reason, const int, void*) -> int {
        return reason == fb_shutrsn_signal ? 1 : 0;
    };
    return fb_shutdown_callback(status, refuse, fb_shut_confirmation, nullptr) == 0;
}

// The position of an option in its enum is its bit number, so reordering the enum would change the
// request. Positions 0 and 7 together give 1 + 128 = 129.
quint32 BackupOptionWord(const TIBBackupOptions& options) {
    quint32 word = 0;
    for (TIBBackupOption o : options)
        word |= 1u << unsigned(o); // boIgnoreChecksum 1 ... boExpand 128
    return word;
}

// Exactly one of replace and create is set, and create is the default, so an existing database is
// overwritten only when roReplace is asked for. The remaining options map through the table
// because their bits do not follow the enum's order.
quint32 RestoreOptionWord(const TIBRestoreOptions& options) {
    quint32 word = options.count(roReplace) ? isc_spb_res_replace : isc_spb_res_create;
    const std::pair<TIBRestoreOption, quint32> bits[] = {
        {roDeactivateIdx, isc_spb_res_deactivate_idx}, {roNoShadow, isc_spb_res_no_shadow},
        {roNoValidity, isc_spb_res_no_validity},       {roOneAtATime, isc_spb_res_one_at_a_time},
        {roUseAllSpace, isc_spb_res_use_all_space},    {roValidate, 32768u}};
    for (const auto& [option, bit] : bits)
        if (options.count(option))
            word |= bit;
    return word;
}

namespace IBRequest {
// The value is the number of seconds the server waits for connections to leave before it forces
// the shutdown.
QByteArray Shutdown(const QString& database, quint32 timeoutSeconds) {
    return Properties(database).Int(isc_spb_prp_shutdown_db, timeoutSeconds).Bytes();
}
// Unlike the shutdown, this is a bit of the options word and not a tag of its own.
QByteArray Online(const QString& database) {
    return Properties(database).Int(isc_spb_options, isc_spb_prp_db_online).Bytes();
}
QByteArray Sweep(const QString& database) {
    return TSpb(isc_action_svc_repair)
        .Text(isc_spb_dbname, database)
        .Int(isc_spb_options, isc_spb_rpr_sweep_db)
        .Bytes();
}
// Both bits travel in one word: the full check extends the validation and is not a request by
// itself.
QByteArray ValidateFull(const QString& database) {
    return TSpb(isc_action_svc_repair)
        .Text(isc_spb_dbname, database)
        .Int(isc_spb_options, isc_spb_rpr_validate_db | isc_spb_rpr_full)
        .Bytes();
}
QByteArray ValidateOnline(const QString& database, quint32 lockTimeoutSeconds) {
    return TSpb(isc_action_svc_validate)
        .Text(isc_spb_dbname, database)
        .Int(isc_spb_val_lock_timeout, lockTimeoutSeconds)
        .Bytes();
}
QByteArray PageBuffers(const QString& database, quint32 buffers) {
    return Properties(database).Int(isc_spb_prp_page_buffers, buffers).Bytes();
}
QByteArray SweepInterval(const QString& database, quint32 interval) {
    return Properties(database).Int(isc_spb_prp_sweep_interval, interval).Bytes();
}
QByteArray WriteModeAsync(const QString& database) {
    return Properties(database).Byte(isc_spb_prp_write_mode, isc_spb_prp_wm_async).Bytes();
}
QByteArray WriteModeSync(const QString& database) {
    return Properties(database).Byte(isc_spb_prp_write_mode, isc_spb_prp_wm_sync).Bytes();
}
QByteArray AccessModeReadWrite(const QString& database) {
    return Properties(database).Byte(isc_spb_prp_access_mode, isc_spb_prp_am_readwrite).Bytes();
}
QByteArray AccessModeReadOnly(const QString& database) {
    return Properties(database).Byte(isc_spb_prp_access_mode, isc_spb_prp_am_readonly).Bytes();
}
// The verbose flag makes the server print its progress, without which Run would have no lines to
// pass on. Database triggers are kept from firing whatever options the caller gives.
QByteArray Backup(const QString& database, const QString& backupFile, const TIBBackupOptions& options) {
    TSpb spb(isc_action_svc_backup);
    spb.Text(isc_spb_dbname, database).Flag(isc_spb_verbose).Text(isc_spb_bkp_file, backupFile);
    spb.Int(isc_spb_options, BackupOptionWord(options) | isc_spb_bkp_no_triggers);
    return spb.Bytes();
}
// The restored database is always made read-write, so that its properties can still be changed
// afterwards.
QByteArray Restore(const QString& database, const QString& backupFile, const TIBRestoreOptions& options,
                   quint32 pageBuffers, quint32 pageSize) {
    TSpb spb(isc_action_svc_restore);
    spb.Text(isc_spb_bkp_file, backupFile)
        .Text(isc_spb_dbname, database)
        .Flag(isc_spb_verbose)
        .Int(isc_spb_options, RestoreOptionWord(options))
        .Byte(isc_spb_res_access_mode, isc_spb_res_am_readwrite);
    // A page size or buffer count of 0 is left out of the request, which leaves the choice to the
    // server.
    if (pageSize != 0)
        spb.Int(isc_spb_res_page_size, pageSize);
    if (pageBuffers != 0)
        spb.Int(isc_spb_res_buffers, pageBuffers);
    return spb.Bytes();
}
// Limited to the header page, so the server does not walk through the tables to gather statistics.
QByteArray HeaderStatistics(const QString& database) {
    return TSpb(isc_action_svc_db_stats)
        .Text(isc_spb_dbname, database)
        .Int(isc_spb_options, isc_spb_sts_hdr_pages)
        .Bytes();
}
QByteArray BackupPages(const QString& database, const QString& file, quint32 level) {
    return TSpb(isc_action_svc_nbak)
        .Text(isc_spb_dbname, database)
        .Text(isc_spb_nbk_file, file)
        .Int(isc_spb_nbk_level, level)
        .Int(isc_spb_options, isc_spb_nbk_no_triggers)
        .Bytes();
}
// The same tag is repeated for each file, and the order of the list is the order of the chain, so
// level 0 must come first.
QByteArray RestorePages(const QString& database, const QStringList& files) {
    TSpb spb(isc_action_svc_nrest);
    spb.Text(isc_spb_dbname, database);
    for (const QString& file : files)
        spb.Text(isc_spb_nbk_file, file);
    return spb.Bytes();
}
} // namespace IBRequest

namespace {

// Reads the status vector twice, once for the text and once for the codes. Call it only after a
// call that failed, and before that vector is used again.
[[noreturn]] void RaiseStatus(const ISC_STATUS* status, const QString& password) {
    QStringList parts;
    // fb_interpret moves this pointer from one message to the next and returns 0 at the end; the
    // parameter stays at the start for the second pass.
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        parts << QString::fromLocal8Bit(buf);
    QString message = parts.join(QStringLiteral("; "));
    // Masked before the exception exists, so later handlers and logs do not get the password from
    // its message.
    message = MaskPassword(message, password);
    std::vector<long> codes;
    // Entries are a kind and a value, except a counted string, which has a kind, a length and a
    // pointer. After the kind is read, the step is therefore 1 or 2; a wrong step would read a
    // value as a kind. The codes are all kept, so HasErrorCode can find one that is not first.
    for (const ISC_STATUS* s = status; *s != isc_arg_end;) {
        const ISC_STATUS kind = *s++;
        if (kind == isc_arg_gds)
            codes.push_back(*s);
        s += kind == isc_arg_cstring ? 2 : 1;
    }
    throw EIBNativeException(message, codes);
}

} // namespace

// The default port is left out: "srv" with 3050 gives "srv:service_mgr", and with 3051
// "srv/3051:service_mgr".
QString ServiceManagerName(const QString& host, int port) {
    if (port == 3050)
        return host + QStringLiteral(":service_mgr");
    return host + QLatin1Char('/') + QString::number(port) + QStringLiteral(":service_mgr");
}

// Logs in at once, so an object that exists has an open handle. The password is kept in FPassword
// because later errors need it for masking.
TIBService::TIBService(const QString& host, int port, const QString& user, const QString& password)
    : FPassword(password) {
    const QByteArray u = user.toUtf8();
    QByteArray p = password.toUtf8();
    QByteArray spb;
    // At most 2 + 257 + 257 = 516 bytes come before the role, which leaves it 508 of the 1024.
    spb.reserve(1024); // never moved while it grows: no copy of the password is left behind
    spb.append(char(isc_spb_version));
    spb.append(char(isc_spb_current_version));
    spb.append(char(isc_spb_user_name));
    // Lengths take one byte in this block, unlike the two of TSpb, hence the cut at 255.
    spb.append(char(std::min<qsizetype>(u.size(), 255)));
    spb.append(u.left(255));
    spb.append(char(isc_spb_password));
    spb.append(char(std::min<qsizetype>(p.size(), 255)));
    spb.append(p.constData(), std::min<qsizetype>(p.size(), 255));
    p.fill('\0');
    const QByteArray role(ServiceRole);
    spb.append(char(isc_spb_sql_role_name));
    spb.append(char(role.size()));
    spb.append(role);
    QByteArray name = ServiceManagerName(host, port).toLocal8Bit();

    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = 0;
    const bool failed = isc_service_attach(status, 0, name.data(), &handle,
                                           static_cast<unsigned short>(spb.size()), spb.constData()) != 0;
    // Done before the test below, because RaiseStatus throws and would skip it.
    spb.fill('\0'); // do not leave the password lying in freed memory
    if (failed)
        RaiseStatus(status, FPassword);
    FHandle = handle;
}

TIBService::~TIBService() {
    if (FHandle == 0)
        return;
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = FHandle;
    // Only on the way out of an error already being reported.
    isc_service_detach(status, &handle);
}

// The way to end a service when its outcome matters, since the destructor ignores errors.
void TIBService::Detach() {
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = FHandle;
    // Cleared before the call, so that the destructor does not detach the same handle again when
    // this throws.
    FHandle = 0;
    if (isc_service_detach(status, &handle) != 0)
        RaiseStatus(status, FPassword);
}

// Replaces the password only where it stands as a word of its own, so that a short one does not
// spoil ordinary text: with "key", the message "key keyboard" becomes "**** keyboard".
QString MaskPassword(const QString& message, const QString& password) {
    // An empty password would be found at every position.
    if (password.isEmpty())
        return message;
    const auto wordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    QString out;
    // Start of the text not yet copied to the result.
    qsizetype from = 0;
    for (qsizetype at = message.indexOf(password); at >= 0; at = message.indexOf(password, at + 1)) {
        const qsizetype end = at + password.size();
        // An edge is tested only when the password has a letter, digit or underscore there. A
        // password ending in "!" is masked even when a letter follows it.
        const bool whole = (at == 0 || !wordChar(message[at - 1]) || !wordChar(password.front())) &&
                           (end == message.size() || !wordChar(message[end]) || !wordChar(password.back()));
        // The search advances by one character, so it can find a match inside one already masked.
        // With "!!" in "!!!", the match at 1 lies before from = 2 and is skipped, which gives
        // "****!".
        if (!whole || at < from)
            continue;
        out += QStringView(message).mid(from, at - from);
        out += QStringLiteral("****");
        from = end;
    }
    out += QStringView(message).mid(from);
    return out;
}

// Starts the request and returns once the server has ended its output. onLine is called on this
// thread, and an exception from it leaves the loop at once.
void TIBService::Run(const QByteArray& request, const std::function<void(const QString&)>& onLine) {
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = FHandle;
    if (isc_service_start(status, &handle, nullptr, static_cast<unsigned short>(request.size()),
                          request.constData()) != 0)
        RaiseStatus(status, FPassword);

    const char items[] = {isc_info_svc_line};
    std::vector<char> buffer(32 * 1024); // the length travels as an unsigned short
    for (;;) {
        if (isc_service_query(status, &handle, nullptr, 0, nullptr, sizeof items, items,
                              static_cast<unsigned short>(buffer.size()), buffer.data()) != 0)
            RaiseStatus(status, FPassword);
        const char* p = buffer.data();
        const char* end = p + buffer.size();
        bool finished = false, waiting = false;
        while (p < end && *p != isc_info_end) {
            const char tag = *p++;
            if (tag == isc_info_svc_line) {
                // Two length bytes, low byte first, come before the text.
                const int len = int(isc_vax_integer(p, 2));
                p += 2;
                // A length of 0 marks the end of the output. A line of blanks has a length above 0
                // and reaches onLine as an empty string.
                if (len == 0)
                    finished = true;
                else
                    onLine(QString::fromLocal8Bit(p, len).trimmed());
                p += len;
            } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready ||
                       tag == isc_info_svc_timeout) {
                // A truncated answer means that more text is ready, so the next query follows at
                // once. The other two mean that nothing is there yet.
                waiting = tag != isc_info_truncated;
                break;
            } else {
                break; // nothing else was asked for
            }
        }
        if (finished)
            return;
        // Keeps the loop from spinning while the server works.
        if (waiting)
            QThread::msleep(10);
    }
}

namespace {

// The parameters of a database attachment as `user`, wiped once used: they hold the password.
class TDpb {
public:
    TDpb(const QString& user, const QString& password) {
        FBytes.reserve(1024); // never moved while it grows: no copy of the password is left behind
        FBytes.append(char(isc_dpb_version1));
        Text(isc_dpb_user_name, user.toUtf8());
        QByteArray secret = password.toUtf8();
        Text(isc_dpb_password, secret);
        secret.fill('\0');
        // TAttachment::Text decodes its result as UTF-8 and depends on this setting.
        Text(isc_dpb_lc_ctype, QByteArrayLiteral("UTF8"));
    }
    ~TDpb() { FBytes.fill('\0'); }
    // QByteArray shares its data between copies: with a copy alive, the final fill would detach
    // and wipe only a duplicate, leaving the password in the shared bytes.
    TDpb(const TDpb&) = delete;
    TDpb& operator=(const TDpb&) = delete;
    // A one-byte length limits the value to 255 bytes, and a longer one is cut.
    void Text(char tag, const QByteArray& value) {
        FBytes.append(tag);
        const qsizetype n = std::min<qsizetype>(value.size(), 255);
        FBytes.append(char(n));
        FBytes.append(value.constData(), n); // no shortened copy of a password left behind
    }
    short Size() const { return short(FBytes.size()); }
    const char* Data() const { return FBytes.constData(); }

private:
    QByteArray FBytes;
};

// Same port rule as for the service: "srv", 3051 and "/data/a.fdb" give "srv/3051:/data/a.fdb".
QByteArray AttachName(const QString& host, int port, const QString& database) {
    const QString server = port == 3050 ? host : host + QLatin1Char('/') + QString::number(port);
    return (server + QLatin1Char(':') + database).toUtf8();
}

// One attachment to a database, its transaction and statement ended however the work ends.
class TAttachment {
public:
    TAttachment(const QString& host, int port, const QString& user, const QString& password,
                const QString& database, bool skipTriggers, bool adminRole)
        : FPassword(password) {
        // Declared outside the block so that the parameter block is destroyed, and so wiped,
        // before RaiseStatus throws.
        bool failed = false;
        {
            TDpb dpb(user, password);
            if (skipTriggers)
                dpb.Text(isc_dpb_no_db_triggers, QByteArray(1, char(1)));
            if (adminRole)
                dpb.Text(isc_dpb_sql_role_name, QByteArray(ServiceRole));
            const QByteArray name = AttachName(host, port, database);
            failed = isc_attach_database(FStatus, 0, name.constData(), &FDb, dpb.Size(), dpb.Data()) != 0;
        }
        if (failed)
            RaiseStatus(FStatus, FPassword);
    }
    // The order matters: the server refuses to detach while a transaction is open. The rollback
    // undoes nothing wanted, as Execute has already committed its work and Fetch only reads.
    ~TAttachment() {
        ISC_STATUS_ARRAY status{};
        if (FStmt)
            isc_dsql_free_statement(status, &FStmt, DSQL_drop);
        if (FTr)
            isc_rollback_transaction(status, &FTr);
        if (FDb)
            isc_detach_database(status, &FDb);
    }
    TAttachment(const TAttachment&) = delete;
    TAttachment& operator=(const TAttachment&) = delete;

    // The first column of the first row, its value in `v` (typed by the caller); false for no row or NULL.
    bool Fetch(const char* sql, XSQLVAR& v) {
        // Reads committed data and does not wait for writers, since it takes the last committed
        // version of a row. The transaction and the statement stay open until the destructor, so
        // an attachment serves one Fetch.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                   isc_tpb_rec_version};
        if (isc_start_transaction(FStatus, &FTr, 1, &FDb, short(sizeof tpb), tpb) != 0)
            RaiseStatus(FStatus, FPassword);
        // An XSQLDA ends in an array of columns, so its size is computed for one column and the
        // memory comes from a vector.
        std::vector<char> memory(XSQLDA_LENGTH(1));
        auto* da = reinterpret_cast<XSQLDA*>(memory.data());
        da->version = SQLDA_VERSION1;
        da->sqln = 1;
        if (isc_dsql_allocate_statement(FStatus, &FDb, &FStmt) != 0 ||
            isc_dsql_prepare(FStatus, &FTr, &FStmt, 0, sql, 3, da) != 0)
            RaiseStatus(FStatus, FPassword);
        short null = 0;
        // Set after the prepare, which fills in the column's own type and length. Giving the
        // caller's type here makes the server convert the value to it.
        da->sqlvar[0].sqltype = v.sqltype;
        da->sqlvar[0].sqlscale = 0;
        da->sqlvar[0].sqllen = v.sqllen;
        da->sqlvar[0].sqldata = v.sqldata;
        da->sqlvar[0].sqlind = &null;
        if (isc_dsql_execute(FStatus, &FTr, &FStmt, 1, nullptr) != 0)
            RaiseStatus(FStatus, FPassword);
        const ISC_STATUS fetched = isc_dsql_fetch(FStatus, &FStmt, 1, da);
        // 100 is the answer for no more rows and not an error.
        if (fetched != 0 && fetched != 100)
            RaiseStatus(FStatus, FPassword);
        return fetched == 0 && !null;
    }

    QString Text(const char* sql) {
        // Two bytes for the length of a varying, then up to 1024 bytes of text; sqllen counts the
        // text only.
        std::vector<char> value(2 + 1024);
        XSQLVAR v{};
        // The added 1 marks the column as nullable, so that the server fills the indicator that
        // Fetch reads.
        v.sqltype = SQL_VARYING + 1;
        v.sqllen = short(value.size() - 2);
        v.sqldata = value.data();
        if (!Fetch(sql, v))
            return {};
        short length = 0; // a varying's length is in the machine's byte order
        std::memcpy(&length, value.data(), sizeof length);
        // System names can come padded with blanks, hence the trim.
        return QString::fromUtf8(value.data() + 2, length).trimmed();
    }

    qint64 Number(const char* sql) {
        ISC_INT64 value = 0;
        XSQLVAR v{};
        v.sqltype = SQL_INT64 + 1;
        v.sqllen = sizeof value;
        v.sqldata = reinterpret_cast<char*>(&value);
        // No row and NULL both give 0, so a caller cannot tell them from a true zero.
        return Fetch(sql, v) ? value : 0;
    }

    // Runs the statement in a transaction of its own and commits it.
    void Execute(const char* sql) {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
        // The chain stops at the first failure and leaves the transaction to the destructor's
        // rollback. A commit sets FTr back to 0, which lets the next Execute start another on the
        // same attachment.
        if (isc_start_transaction(FStatus, &FTr, 1, &FDb, short(sizeof tpb), tpb) != 0 ||
            isc_dsql_execute_immediate(FStatus, &FDb, &FTr, 0, sql, 3, nullptr) != 0 ||
            isc_commit_transaction(FStatus, &FTr) != 0)
            RaiseStatus(FStatus, FPassword);
    }

private:
    ISC_STATUS_ARRAY FStatus{};
    isc_db_handle FDb = 0;
    isc_tr_handle FTr = 0;
    isc_stmt_handle FStmt = 0;
    QString FPassword;
};

// The system table's own row names the owner of the database.
const char OwnerQuery[] = "SELECT RDB$OWNER_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RDB$DATABASE'";

} // namespace

void CreateEmptyDataBase(const QString& host, int port, const QString& user, const QString& password,
                         const QString& database) {
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    bool failed = false;
    {
        TDpb dpb(user, password);
        // Creating a database takes the rights the administrator role gives, as the restore's attachment
        // asks.
        dpb.Text(isc_dpb_sql_role_name, QByteArray(ServiceRole));
        const QByteArray name = AttachName(host, port, database);
        failed = isc_create_database(status, 0, name.constData(), &db, dpb.Size(), dpb.Data(), 0) != 0;
    }
    // A failed creation skips the detach, which would overwrite the status that tells why. After a
    // success the detach frees the file, so CanBackupPages can delete it at once.
    if (failed || isc_detach_database(status, &db) != 0)
        RaiseStatus(status, password);
}

QString ReadDataBaseOwner(const QString& host, int port, const QString& user, const QString& password,
                          const QString& database) {
    try {
        // The attachment is a temporary: it is closed at the end of this statement, after the
        // owner's name has been read out.
        return TAttachment(host, port, user, password, database, true, false).Text(OwnerQuery);
    } catch (const EIBNativeException& e) {
        // Refused to anyone but the owner and the administrators: the owner is someone else, and the
        // triggers that then fire are the ones every connection of the application runs.
        if (!e.HasErrorCode(isc_adm_task_denied))
            throw;
    }
    return TAttachment(host, port, user, password, database, false, false).Text(OwnerQuery);
}

int PageBackupCount(const QString& host, int port, const QString& user, const QString& password,
                    const QString& database, int level) {
    // The level is an int turned into digits and can be written into the text directly; Fetch
    // takes no parameters.
    const QByteArray sql =
        "SELECT COUNT(*) FROM RDB$BACKUP_HISTORY WHERE RDB$BACKUP_LEVEL = " + QByteArray::number(level);
    return int(TAttachment(host, port, user, password, database, true, true).Number(sql.constData()));
}

void EndPageBackup(const QString& host, int port, const QString& user, const QString& password,
                   const QString& database) {
    TAttachment(host, port, user, password, database, true, true).Execute("ALTER DATABASE END BACKUP");
}

void RelockAndEndPageBackup(const QString& host, int port, const QString& user, const QString& password,
                            const QString& database) {
    // One attachment serves both statements, so the unlock comes from the connection that set the
    // lock. They commit separately: if the second fails, the first stays in force and the
    // exception goes to the caller.
    TAttachment attachment(host, port, user, password, database, true, true);
    attachment.Execute("ALTER DATABASE BEGIN BACKUP");
    attachment.Execute("ALTER DATABASE END BACKUP");
}
