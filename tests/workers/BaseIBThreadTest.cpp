#include "FirebirdTestServer.h"
#include "TBaseIBThread.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Stands for the built-in password, which this server refuses.
const char* const BuiltInPassword = "mot-de-passe-intégré";

class OpsThread : public TBaseIBThread {
public:
    std::function<void(OpsThread&)> body;
    OpsThread(const QString& database, std::function<void(OpsThread&)> b,
              TIBConnection connection = fbtest::Connection())
        : TBaseIBThread({}, nullptr, {}, std::move(connection), database, nullptr, nullptr, true),
          body(std::move(b)) {}
    QString GetErrorLibelle(qint32) const override { return {}; }
    using TBaseIBThread::BackupDataBase;
    using TBaseIBThread::ConfigureDataBase;
    using TBaseIBThread::RestoreDataBase;
    using TBaseIBThread::SetDataBaseOnline;
    using TBaseIBThread::ValidateDataBase;

protected:
    void Execute() override { body(*this); }
};

QStringList RunOps(OpsThread& t) {
    t.start();
    EXPECT_TRUE(WaitUntil([&] { return t.isFinished(); }, 300000));
    const QString pw = fbtest::Password();
    for (const QString& line : t.Logs())
        EXPECT_FALSE(line.contains(pw)) << "the password reached the log";
    return t.Logs();
}

int ExceptionLines(const QStringList& log) {
    return int(std::count_if(log.begin(), log.end(),
                             [](const QString& l) { return l.contains(" - !! Exception : "); }));
}

class BaseIBThread : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_FIREBIRD(); }
    fbtest::DatabaseDir dir;
};

} // namespace

// The operations of a backup/restore cycle one after the other, on a database with rows.
TEST_F(BaseIBThread, DatabaseSurvivesTheWholeChainOfOperations) {
    const QString db = dir.file("VELMORA.GDB"), bk = dir.file("SAV.GBK"), restored = dir.file("VELMORA.NEW");
    fbtest::CreateDatabase(db, 500);
    const fbtest::TRows before = fbtest::ReadRows(db);
    ASSERT_EQ(before.count, 500);

    std::vector<std::pair<const char*, bool>> results;
    OpsThread t(db, [&](OpsThread& self) {
        results = {
            {"shutdown", self.SetDataBaseOnline(false)},
            {"shutdown again (left in shutdown by a crash)", self.SetDataBaseOnline(false)},
            {"validate", self.ValidateDataBase(db)},
            {"backup", self.BackupDataBase(db, bk, {boNoGarbageCollect})},
            {"restore (create)", self.RestoreDataBase(restored, bk, {roOneAtATime}, 4096, 4096)},
            {"restore (create) onto an existing file",
             !self.RestoreDataBase(restored, bk, {roOneAtATime}, 4096, 4096)},
            {"restore (replace)", self.RestoreDataBase(restored, bk, {roOneAtATime, roReplace}, 4096, 4096)},
            {"configure", self.ConfigureDataBase(restored, 4096)},
            {"online", self.SetDataBaseOnline(true)},
            {"online again (already online)", self.SetDataBaseOnline(true)},
        };
    });
    const QStringList log = RunOps(t);
    for (const auto& [step, ok] : results)
        EXPECT_TRUE(ok) << step << "\n" << log.join('\n').toStdString();
    EXPECT_EQ(ExceptionLines(log), 1) << "only the refused creation onto an existing file";

    EXPECT_EQ(fbtest::ReadRows(db), before);
    EXPECT_EQ(fbtest::ReadRows(restored), before);
    fbtest::ExpectConfigured(restored);
    EXPECT_FALSE(fbtest::ReadHeader(db).shutdown);

    // Backup and restore are verbose, every line through the progress event.
    EXPECT_TRUE(log.filter(QRegularExpression(" - gbak:\\s*writing data for table T")).size() >= 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QRegularExpression(" - gbak:\\s*restoring data for table T")).size() >= 1);
    EXPECT_EQ(log.filter(QString::fromUtf8("La base est déjà en ligne.")).size(), 1);
    EXPECT_EQ(log.filter(QString::fromUtf8("La base est déjà arrêtée.")).size(), 1);
}

// A request that fails only after a while, with no output: its error comes with the end of the request.
TEST_F(BaseIBThread, ErrorOfARequestWithoutOutputIsReported) {
    const QString db = dir.file("HELD.GDB");
    fbtest::CreateDatabase(db, 10);
    fbtest::THeldConnection held(db);
    const QByteArray name = db.toLocal8Bit();
    QByteArray denyNewAttachments(1, 8); // properties: shut down once the others leave, within 1 second
    denyNewAttachments += char(106) + QByteArray(1, char(name.size())) + char(0) + name;
    denyNewAttachments += QByteArray("\x09\x01\x00\x00\x00", 5);
    TIBService service("localhost", 3050, "sysdba", fbtest::Password());
    EXPECT_THROW(
        {
            service.Run(denyNewAttachments, [](const QString&) {});
            service.Detach();
        },
        EIBNativeException);
}

TEST_F(BaseIBThread, WrongPasswordFailsWithOneLineAndTouchesNothing) {
    const QString db = dir.file("A.GDB");
    fbtest::CreateDatabase(db, 20);
    const fbtest::TRows before = fbtest::ReadRows(db);
    TIBConnection wrong = fbtest::Connection();
    wrong.Password = "wrong-password";

    bool anyOk = false;
    OpsThread t(
        db,
        [&](OpsThread& self) {
            anyOk |= self.SetDataBaseOnline(false);
            anyOk |= self.ValidateDataBase(db);
            anyOk |= self.ConfigureDataBase(db, 4096);
            anyOk |= self.BackupDataBase(db, dir.file("x.gbk"), {});
            anyOk |= self.SetDataBaseOnline(true);
        },
        wrong);
    const QStringList log = RunOps(t);
    EXPECT_FALSE(anyOk);
    EXPECT_EQ(ExceptionLines(log), 5) << log.join('\n').toStdString();
    EXPECT_TRUE(log.first().contains(" - !! Exception : EIBNativeException - ")) << log.first().toStdString();
    EXPECT_FALSE(log.join('\n').contains("wrong-password"));
    EXPECT_EQ(fbtest::ReadRows(db), before);
    const fbtest::THeader h = fbtest::ReadHeader(db);
    EXPECT_TRUE(h.forcedWrites);
    EXPECT_FALSE(h.shutdown);
    EXPECT_FALSE(QFile::exists(dir.file("x.gbk")));
}

TEST_F(BaseIBThread, MissingDatabaseOrPasswordGivesFalseWithOneLine) {
    bool online = true, validate = true;
    OpsThread t(dir.file("MISSING.GDB"), [&](OpsThread& self) {
        online = self.SetDataBaseOnline(false);
        validate = self.ValidateDataBase(dir.file("MISSING.GDB"));
    });
    const QStringList log = RunOps(t);
    EXPECT_FALSE(online);
    EXPECT_FALSE(validate);
    EXPECT_EQ(ExceptionLines(log), 2) << log.join('\n').toStdString();

    TIBConnection builtIn = fbtest::Connection();
    builtIn.Password = BuiltInPassword;
    builtIn.PasswordIsDefault = true;
    OpsThread noPassword(
        dir.file("MISSING.GDB"), [&](OpsThread& self) { online = self.SetDataBaseOnline(true); }, builtIn);
    const QStringList log2 = RunOps(noPassword);
    EXPECT_FALSE(online); // the built-in password is tried, and this server refuses it
    ASSERT_EQ(log2.size(), 1);
    EXPECT_TRUE(log2[0].contains(" - !! Exception : EIBNativeException - ")) << log2[0].toStdString();
    EXPECT_FALSE(log2[0].contains(BuiltInPassword));
}

// While the database serves: a damaged record is named with its table in the server's words, a table a
// writer holds is left unchecked after the lock timeout, and the writer's transaction is not refused.
TEST_F(BaseIBThread, OnlineValidationOfALiveDatabase) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 500);
    QStringList log;
    TIBOperations ops(fbtest::Connection(), [&log](const QString& line) { log << line; });

    TOnlineValidation v = ops.ValidateDataBaseOnline(db, 1);
    EXPECT_TRUE(v.Clean()) << log.join('\n').toStdString();

    {
        const fbtest::THeldConnection writer(db, "INSERT INTO T VALUES (-1, 'en cours', 0)");
        v = ops.ValidateDataBaseOnline(db, 1);
        EXPECT_EQ(v.Busy, QStringList{"T"}) << log.join('\n').toStdString();
        EXPECT_TRUE(v.Damaged.isEmpty());
        EXPECT_FALSE(v.Clean());
    }
    EXPECT_EQ(fbtest::QueryInt(db, "SELECT COUNT(*) FROM T"), 500) << "the held insert was rolled back";

    fbtest::DamageRecord(db);
    log.clear();
    v = ops.ValidateDataBaseOnline(db, 1);
    EXPECT_TRUE(v.Ran);
    EXPECT_EQ(v.Damaged, QStringList{"T"});
    EXPECT_EQ(log.filter(QRegularExpression("Error: Record \\d+ is wrong length")).size(), 1)
        << log.join('\n').toStdString();

    // A validation that cannot run at all: its reason logged, nothing found clean.
    log.clear();
    v = ops.ValidateDataBaseOnline(dir.file("MISSING.GDB"), 1);
    EXPECT_FALSE(v.Ran);
    EXPECT_EQ(log.filter("!! Exception : ").size(), 1) << log.join('\n').toStdString();
}

// Writers that wait for locks (as most applications do) go on through the online validation and finish
// every transaction; a wait lasts while the validation holds their table, however long that is.
TEST_F(BaseIBThread, WritersGoOnThroughTheOnlineValidation) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 20000);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, failed{0};
    std::atomic<qint64> longestMs{0};
    std::thread writer([&] {
        for (int id = 100000; !stop; ++id) {
            QElapsedTimer t;
            t.start();
            try {
                fbtest::Execute(db, QString("INSERT INTO T VALUES (%1, 'pendant la validation', 1)").arg(id));
                ++written;
            } catch (const std::exception&) {
                ++failed;
            }
            longestMs = std::max<qint64>(longestMs, t.elapsed());
        }
    });
    QStringList log;
    TIBOperations ops(fbtest::Connection(), [&log](const QString& line) { log << line; });
    QElapsedTimer validation;
    validation.start();
    const TOnlineValidation v = ops.ValidateDataBaseOnline(db, 3);
    const qint64 validationMs = validation.elapsed();
    stop = true;
    writer.join();
    EXPECT_TRUE(v.Ran) << log.join('\n').toStdString();
    EXPECT_TRUE(v.Damaged.isEmpty()) << log.join('\n').toStdString();
    EXPECT_GT(written, 0);
    EXPECT_EQ(failed, 0);
    // No longer than the whole validation, give or take a connection's own time.
    EXPECT_LE(longestMs, 3000 + validationMs) << "validation took " << validationMs << " ms";
    EXPECT_EQ(fbtest::QueryInt(db, "SELECT COUNT(*) FROM T"), 20000 + written);
}

// What the application sees while the online validation waits for a table another writer holds: a new
// writer of that table waits behind it until it gives up, well past a moment; a NO WAIT writer is refused.
TEST_F(BaseIBThread, WritersQueueBehindTheOnlineValidation) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 500);
    auto held = std::make_unique<fbtest::THeldConnection>(db, "INSERT INTO T VALUES (-1, 'en cours', 0)");
    std::atomic<bool> waiting{false};
    TIBOperations ops(fbtest::Connection(), [&waiting](const QString& line) {
        if (line.contains("Relation 128 (T)"))
            waiting = true;
    });
    QElapsedTimer validation;
    validation.start();
    TOnlineValidation v;
    std::thread validator([&] { v = ops.ValidateDataBaseOnline(db, 3); });
    ASSERT_TRUE(WaitUntil([&] { return bool(waiting); }, 10000));
    const qint64 begun = validation.elapsed();
    fbtest::TSession session(db);
    std::string refused;
    try {
        session.Execute("INSERT INTO T VALUES (-2, 'sans attente', 0)", true);
    } catch (const std::exception& e) {
        refused = e.what();
    }
    session.Execute("INSERT INTO T VALUES (-3, 'en attente', 0)");
    const qint64 insertedMs = validation.elapsed();
    validator.join();
    held.reset();
    EXPECT_NE(refused.find("lock conflict"), std::string::npos) << refused;
    // Held until the validation's wait for the table ran out: 3 s, counted by the server in whole seconds.
    EXPECT_GE(insertedMs, 2000) << "named at " << begun << " ms";
    EXPECT_EQ(v.Busy, QStringList{"T"});
    EXPECT_EQ(fbtest::QueryInt(db, "SELECT COUNT(*) FROM T WHERE ID = -3"), 1);
}
