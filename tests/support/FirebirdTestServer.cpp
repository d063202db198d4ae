/*
 * Gives the tests real Firebird databases to work on: it creates and fills them, runs SQL, holds
 * connections open, damages records on disk and reads the header back. SQL goes either through
 * Attachment, a thin owner of client library handles, or through the isql-fb program when a test
 * needs another user or the printed output. Failures of the client library become exceptions
 * carrying the server's messages. The damage functions write straight into the database file, so
 * connections to it must be closed first.
 */
#include "FirebirdTestServer.h"

#include "Settings.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>

#include <stdexcept>
#include <sys/stat.h>

namespace fbtest {

namespace {

// The fixed part of a record's header on a data page: its transaction, back pointer, flags and format.
constexpr int RecordHeaderSize = 13;

// fb_interpret moves p along the status vector and writes one message per call, returning 0 at the
// end. The chained messages are joined after `what`, so the exception shows the whole cause and
// not just its first line.
[[noreturn]] void Fail(const char* what, const ISC_STATUS* status) {
    std::string text = what;
    char buf[512];
    const ISC_STATUS* p = status;
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        text += std::string(" - ") + buf;
    throw std::runtime_error(text);
}

// The block is a version byte followed by items of tag, length and value. The length takes a
// single byte, so a value may have at most 255 bytes.
QByteArray Dpb() {
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    const QByteArray user = "SYSDBA", pw = Password().toUtf8();
    dpb.append(char(isc_dpb_user_name));
    dpb.append(char(user.size()));
    dpb.append(user);
    dpb.append(char(isc_dpb_password));
    dpb.append(char(pw.size()));
    dpb.append(pw);
    return dpb;
}

// Owns one connection and at most one open transaction; FTr is 0 when there is none. Work not
// followed by Commit is rolled back on destruction, so a caller who wants to keep a change must
// commit it.
class Attachment {
public:
    // With `begin` false the connection stays without a transaction until Begin is called, which
    // Exec and QueryInt need beforehand.
    explicit Attachment(const QString& path, int port = 3050, bool begin = true) {
        const QByteArray name = QString("localhost/%1:%2").arg(port).arg(path).toLocal8Bit();
        const QByteArray dpb = Dpb();
        if (isc_attach_database(FStatus, 0, name.constData(), &FDb, short(dpb.size()), dpb.constData()))
            Fail("attach", FStatus);
        if (begin)
            Begin(false);
    }
    ~Attachment() {
        // The transaction has to end first: the server refuses to detach a connection that still
        // has one open.
        if (FTr)
            isc_rollback_transaction(FStatus, &FTr);
        isc_detach_database(FStatus, &FDb);
    }
    // A transaction in place of the one left open, if any.
    void Begin(bool noWait) {
        if (FTr)
            isc_rollback_transaction(FStatus, &FTr);
        FTr = 0;
        // Concurrency gives a snapshot: the transaction keeps seeing the data as it was at its
        // start. With nowait a lock conflict fails at once, while wait blocks until the other
        // transaction ends.
        const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                            char(noWait ? isc_tpb_nowait : isc_tpb_wait)};
        if (isc_start_transaction(FStatus, &FTr, 1, &FDb, short(sizeof tpb), tpb))
            Fail("start transaction", FStatus);
    }
    void Exec(const QByteArray& sql) {
        // Length 0 tells the library that the text ends at its null byte; 3 is the SQL dialect.
        if (isc_dsql_execute_immediate(FStatus, &FDb, &FTr, 0, sql.constData(), 3, nullptr))
            Fail(sql.constData(), FStatus);
    }
    void Commit() {
        if (isc_commit_transaction(FStatus, &FTr))
            Fail("commit", FStatus);
        // With no transaction left, the destructor has nothing to roll back. Another statement on
        // this connection needs Begin first.
        FTr = 0;
    }
    // Returns the first column of the first row as an integer. NULL gives 0, but a result without
    // rows throws, so queries should be aggregates or sure to find a row.
    qint64 QueryInt(const QByteArray& sql) {
        isc_stmt_handle stmt = 0;
        if (isc_dsql_allocate_statement(FStatus, &FDb, &stmt))
            Fail("allocate", FStatus);
        // XSQLDA ends in an array of variable length, so it lives in a buffer sized by the macro
        // for one column.
        std::vector<char> mem(XSQLDA_LENGTH(1));
        auto* da = reinterpret_cast<XSQLDA*>(mem.data());
        da->version = SQLDA_VERSION1;
        da->sqln = 1;
        if (isc_dsql_prepare(FStatus, &FTr, &stmt, 0, sql.constData(), 3, da))
            Fail(sql.constData(), FStatus);
        ISC_INT64 value = 0;
        short null = 0;
        // Replaces the type described by prepare, so that the library converts whatever integer
        // width the column has to 64 bits. The added 1 marks the value as nullable; without it the
        // indicator in `null` would not be filled.
        da->sqlvar[0].sqltype = SQL_INT64 + 1;
        da->sqlvar[0].sqlscale = 0;
        da->sqlvar[0].sqllen = sizeof value;
        da->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
        da->sqlvar[0].sqlind = &null;
        if (isc_dsql_execute(FStatus, &FTr, &stmt, 1, nullptr))
            Fail(sql.constData(), FStatus);
        // Fetch returns 100 at the end of the rows, so comparing with 0 catches an empty result as
        // well as an error.
        if (isc_dsql_fetch(FStatus, &stmt, 1, da) != 0)
            Fail("fetch", FStatus);
        isc_dsql_free_statement(FStatus, &stmt, DSQL_drop);
        return null ? 0 : value;
    }

private:
    ISC_STATUS_ARRAY FStatus{};
    isc_db_handle FDb = 0;
    isc_tr_handle FTr = 0;
};

} // namespace

bool InCI() {
    return qgetenv("CI") == "true";
}

QString Password() {
    return QString::fromUtf8(qgetenv("QUILLON_TEST_IB_PASSWORD"));
}

// An empty text means the tests can run; otherwise it is the reason to skip or fail. The port is
// tried for up to two seconds, without logging in.
QString Unavailable() {
    if (Password().isEmpty())
        return "QUILLON_TEST_IB_PASSWORD is not set: run the tests through scripts/test";
    QTcpSocket s;
    s.connectToHost("127.0.0.1", 3050);
    if (!s.waitForConnected(2000))
        return "no Firebird server on 127.0.0.1:3050";
    return {};
}

DatabaseDir::DatabaseDir() {
    // The server runs as its own user: it must be able to create files here.
    ::chmod(QFile::encodeName(FDir.path()).constData(), 0777);
}

QString DatabaseDir::file(const QString& name) const {
    return QDir(FDir.path()).filePath(name);
}

TIBConnection Connection() {
    TIBConnection c;
    c.User = QStringLiteral("sysdba");
    c.Password = Password();
    return c;
}

// The extra lines must stay within [GENERAL]: a section header among them would capture the keys
// written after it. For example, FIN=05:00 passed here wins over the 06:00 below. The environment
// variable remains set for the rest of the process, until another call replaces it.
QString UseSettings(const QString& dir, const QString& extraGeneral) {
    const QString path = QDir(dir).filePath("quillon.ini");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the test settings");
    // The caller's lines first: the first of two equal keys wins.
    f.write(("[GENERAL]\n" + extraGeneral + "\nFIN=06:00\nIB_USER=sysdba\nIB_PASSWORD=" + Password() + "\n")
                .toUtf8());
    f.close();
    // It holds the administrator's password: open to others, the program would warn of it.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("QUILLON_INI", QFile::encodeName(path)); // for the program run as a child
    return path;
}

// Leaves a table T with IDs 1 to `rows`; 0 rows gives an empty table. The table is committed
// before the rows are inserted, because a statement cannot use a table created in its own
// uncommitted transaction.
void CreateDatabase(const QString& path, int rows, int pageSize) {
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const QByteArray create =
        ("CREATE DATABASE 'localhost:" + path + "' USER 'SYSDBA' PASSWORD '" + Password() + "' PAGE_SIZE " +
         QString::number(pageSize) + " DEFAULT CHARACTER SET UTF8")
            .toUtf8();
    // The statement makes its own connection, so both handles start at 0 and db receives the new
    // one. It is detached at once, and the rest goes through Attachment.
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, create.constData(), 3, nullptr))
        Fail("create database", status);
    isc_detach_database(status, &db);

    Attachment a(path);
    a.Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), AMOUNT NUMERIC(12,2))");
    a.Exec("CREATE INDEX T_NAME ON T (NAME)");
    a.Commit();
    Attachment b(path);
    // The loop runs on the server, which saves a round trip per row. Row 4 becomes 'ligne 4 é'
    // with an amount of 5.00; the accent puts a character of two bytes into the data.
    b.Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                          "INSERT INTO T VALUES (:I, 'ligne ' || :I || ' é', :I * 1.25); I = I + 1; END END")
               .arg(rows)
               .toUtf8());
    b.Commit();
}

void Execute(const QString& path, const QString& sql) {
    Attachment a(path);
    a.Exec(sql.toUtf8());
    a.Commit();
}

// The transaction is never committed, so a statement with side effects would be undone on return.
qint64 QueryInt(const QString& path, const QString& sql, int port) {
    Attachment a(path, port);
    return a.QueryInt(sql.toUtf8());
}

// Neither branch commits: the transaction stays open as long as the object lives, with its
// snapshot and the locks of its statement. Destroying the object rolls the statement back.
struct THeldConnection::Impl {
    Impl(const QString& path, const QString& statement) : attachment(path) {
        if (statement.isEmpty())
            attachment.QueryInt("SELECT COUNT(*) FROM T");
        else
            attachment.Exec(statement.toUtf8());
    }
    Attachment attachment;
};

THeldConnection::THeldConnection(const QString& path, const QString& statement)
    : FImpl(std::make_unique<Impl>(path, statement)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
THeldConnection::~THeldConnection() = default;

struct TSession::Impl {
    // No transaction is started, so between two calls of Execute the session is connected but
    // idle.
    Impl(const QString& path, int port) : attachment(path, port, false) {}
    Attachment attachment;
};

TSession::TSession(const QString& path, int port) : FImpl(std::make_unique<Impl>(path, port)) {}
TSession::~TSession() = default;

// Each call is a transaction of its own. If the statement throws, its transaction stays open until
// the next Begin or the end of the session rolls it back.
void TSession::Execute(const QString& sql, bool noWait) {
    FImpl->attachment.Begin(noWait);
    FImpl->attachment.Exec(sql.toUtf8());
    FImpl->attachment.Commit();
}

namespace {

// Where a record of `table` lies in the file, one in the middle of its first data page with a few, and
// the file opened for writing; the database must not be in use.
struct TRecordPlace {
    QFile file;
    // Counted from the start of the file, and -1 until a record is found.
    qint64 offset = -1;
    // Includes the record header.
    int length = 0;
};

// Asks the server for the relation number and page size, then searches the file itself page by
// page. The table name is compared as stored, so a table created without quotes must be given in
// capitals.
void FindRecord(const QString& path, const QString& table, TRecordPlace& place) {
    qint64 relation = 0, pageSize = 0;
    {
        // The inner block closes this connection before the file is opened for writing.
        Attachment a(path);
        relation = a.QueryInt(
            ("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'").toUtf8());
        pageSize = a.QueryInt("SELECT MON$PAGE_SIZE FROM MON$DATABASE");
    }
    QFile& f = place.file;
    f.setFileName(path);
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the database to damage it");
    // A data page (type 5) names its relation at byte 20 and counts its records at 22; the offset and
    // length of each record follow from byte 24.
    for (qint64 page = 0; page * pageSize < f.size(); ++page) {
        f.seek(page * pageSize);
        const QByteArray p = f.read(pageSize);
        // Two bytes, low byte first.
        const auto u16 = [&p](int at) { return int(quint8(p[at])) | int(quint8(p[at + 1])) << 8; };
        // The size test comes first, so that a short read at the end of the file is not indexed.
        // Pages with fewer than two records are passed over.
        if (p.size() < 64 || p[0] != 5 || u16(20) != relation || u16(22) < 2)
            continue;
        // Each entry takes 4 bytes: offset, then length. With 10 records the entry is number 5, at
        // 24 + 20 = 44, and its length stands at 46.
        const int slot = 24 + 4 * (u16(22) / 2);
        place.offset = page * pageSize + u16(slot);
        place.length = u16(slot + 2);
        // An entry no longer than the header has no data to damage, so the search goes on with the
        // next page.
        if (place.length > RecordHeaderSize)
            return;
    }
    throw std::runtime_error("no data page of the table to damage");
}

} // namespace

// The header stays intact and the data after it is overwritten to its exact length, so
// neighbouring records are untouched: a record of 60 bytes loses its last 47.
void DamageRecord(const QString& path, const QString& table) {
    TRecordPlace r;
    FindRecord(path, table, r);
    r.file.seek(r.offset + RecordHeaderSize);
    r.file.write(QByteArray(r.length - RecordHeaderSize, char(0xAB)));
}

// Keeps the four bytes it replaces, with their place, so that Undo can restore the file. Reading
// them moves the file position, hence the second seek before the write.
TRecordDamage DamageRecordTransaction(const QString& path, const QString& table) {
    TRecordPlace r;
    FindRecord(path, table, r);
    TRecordDamage damage;
    damage.path = path;
    damage.offset = r.offset;
    r.file.seek(r.offset);
    damage.original = r.file.read(4);
    // The header begins with the low 32 bits of the record's transaction: this one has no inventory page.
    r.file.seek(r.offset);
    // Low byte first, this is 0x00F00000, or 15728640, far above the transactions a small test
    // database has used.
    const char future[] = {0x00, 0x00, char(0xF0), 0x00};
    r.file.write(future, sizeof future);
    return damage;
}

// Writes back by position, so the record must still lie where it was: a restore or a rewrite of
// the page in between makes the saved offset meaningless.
void TRecordDamage::Undo() const {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset) || f.write(original) != original.size())
        throw std::runtime_error("cannot put the damaged record back");
}

// Both queries share one snapshot, so count and checksum describe the same data. Row 4 adds 4 * 7
// + 9 characters + 500 = 537; COALESCE turns the NULL sum of an empty table into 0.
TRows ReadRows(const QString& path) {
    Attachment a(path);
    TRows r;
    r.count = a.QueryInt("SELECT COUNT(*) FROM T");
    r.checksum = a.QueryInt(
        "SELECT COALESCE(SUM(ID * 7 + CHAR_LENGTH(NAME) + CAST(AMOUNT * 100 AS BIGINT)), 0) FROM T");
    return r;
}

// The login travels in the environment and so stays out of the process arguments. Errors are
// merged into the output. After two minutes without an end, the result is returned as it was
// initialised.
TIsql Isql(const QString& user, const QString& password, const QStringList& args, const QString& script,
           bool triggers) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ISC_USER", user);
    env.insert("ISC_PASSWORD", password);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("isql-fb", (triggers ? QStringList{"-q"} : QStringList{"-q", "-nodbtriggers"}) + args);
    p.write(script.toUtf8());
    // The end of input makes isql finish; without it the wait would run to its limit.
    p.closeWriteChannel();
    TIsql r;
    if (!p.waitForFinished(120000))
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

TIsql Admin(const QString& database, const QString& script) {
    return Isql("SYSDBA", Password(), {"localhost:" + database}, script);
}

// Process number and random number keep the names of parallel runs apart. In `grants`, %1 stands
// for the new user.
TTestUser::TTestUser(const QString& adminDatabase, const QString& role, const QString& grants, bool lowerCase)
    : FAdminDatabase(adminDatabase), FName(QString("Q%1_%2_%3")
                                               .arg(role)
                                               .arg(QCoreApplication::applicationPid())
                                               .arg(QRandomGenerator::global()->bounded(1000000))) {
    if (lowerCase)
        FName = FName.toLower();
    // The case must be settled by now, as Login depends on it. The three values are put in by a
    // single arg call, so a percent sign inside the password or the grants is not taken for a
    // placeholder.
    const TIsql r =
        Admin(FAdminDatabase, QString("CREATE USER %1 PASSWORD '%2';\n%3\nCOMMIT;\n")
                                  .arg(Login(), Password(), QString(grants).replace("%1", Login())));
    if (r.exitCode != 0)
        throw std::runtime_error("cannot create the test user: " + r.out.toStdString());
}

// The result is ignored, so a failed drop does not throw from the destructor. The administration
// database must outlive this object.
TTestUser::~TTestUser() {
    Admin(FAdminDatabase, QString("DROP USER %1;\nCOMMIT;\n").arg(Login()));
}

// SQL turns unquoted names into capitals, so a name with small letters has to be quoted to reach
// the same user.
QString TTestUser::Login() const {
    return FName == FName.toUpper() ? FName : '"' + FName + '"';
}

// isql starts without a database: the script creates it, which makes this user its owner, and
// `sql` then runs inside it.
TIsql CreateDatabaseAs(const TTestUser& owner, const QString& path, const QString& sql) {
    return Isql(owner.Login(), owner.Password(), {}, "CREATE DATABASE 'localhost:" + path + "';\n" + sql);
}

THeader ReadHeader(const QString& path) {
    QProcess p;
    p.start("fbstat", {"-h", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("fbstat -h failed: " + p.readAllStandardError().toStdString());
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    THeader h;
    // A missing label gives -1, so it cannot pass for a real value of 0, such as a sweep interval
    // turned off.
    auto number = [&](const char* label) {
        const auto m = QRegularExpression(QString("%1:?\\s+(\\d+)").arg(label)).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    h.pageBuffers = number("Page buffers");
    h.sweepInterval = number("Sweep interval");
    // If the line is absent the text is empty and the flags below are all false.
    const auto attrs = QRegularExpression("Attributes\\s+([^\\n]*)").match(out).captured(1);
    h.forcedWrites = attrs.contains("force write");
    h.readOnly = attrs.contains("read only");
    h.shutdown = attrs.contains("shutdown") || attrs.contains("maintenance");
    return h;
}

// These checks do not stop at the first failure, so one run shows every setting that is wrong.
void ExpectConfigured(const QString& path) {
    const THeader h = ReadHeader(path);
    EXPECT_EQ(h.pageBuffers, 4096) << path.toStdString();
    EXPECT_EQ(h.sweepInterval, 0) << path.toStdString();
    EXPECT_FALSE(h.forcedWrites) << path.toStdString();
    EXPECT_FALSE(h.readOnly) << path.toStdString();
    EXPECT_FALSE(h.shutdown) << path.toStdString();
}

} // namespace fbtest
