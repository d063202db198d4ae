#include "FirebirdTestServer.h"
#include "IBOperations.h"
#include "PrivateFirebirdServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

class PageBackup : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_FIREBIRD(); }

    // The operations on the server at `port`, every line they log kept.
    TIBOperations Ops(int port = 3050) {
        TIBConnection c = fbtest::Connection();
        c.Port = port;
        return TIBOperations(c, [this](const QString& line) { log << line; });
    }
    std::string Log() const { return log.join('\n').toStdString(); }
    bool Logged(const QString& words) const { return !log.filter(words).isEmpty(); }

    fbtest::DatabaseDir dir;
    QStringList log;
};

TBackupState State(TIBOperations& ops, const QString& db) {
    const std::optional<TDataBaseHeader> h = ops.ReadHeader(db);
    EXPECT_TRUE(h.has_value()) << db.toStdString();
    return h ? h->BackupState : TBackupState::Normal;
}

} // namespace

// Another connection inserts one row per transaction while three points are taken (a level 0, then two
// level 1 against it): each chain brings back every row committed before its last point began, none whose
// insert began after it ended, and no gap.
TEST_F(PageBackup, EachPointBringsBackTheRowsCommittedBeforeIt) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 1000);
    std::atomic<int> started{1000}, committed{1000};
    std::atomic<bool> stop{false};
    std::string writerError;
    std::thread writer([&] {
        try {
            fbtest::TSession session(db);
            for (int id = 1001; !stop; ++id) {
                started = id;
                session.Execute(QString("INSERT INTO T VALUES (%1, 'pendant la copie', 1)").arg(id));
                committed = id;
            }
        } catch (const std::exception& e) {
            writerError = e.what();
        }
    });

    struct Point {
        QString file;
        int level;
        int committedBefore = 0, startedAfter = 0;
    } points[] = {{dir.file("P0.NBK"), 0}, {dir.file("P1A.NBK"), 1}, {dir.file("P1B.NBK"), 1}};
    TIBOperations ops = Ops();
    int previous = 1000;
    for (Point& p : points) {
        // Rows the point before cannot hold.
        ASSERT_TRUE(WaitUntil([&] { return committed > previous + 20; }, 60000)) << writerError;
        p.committedBefore = committed;
        ASSERT_TRUE(ops.BackupPages(db, p.file, p.level)) << Log();
        p.startedAfter = previous = started;
    }
    stop = true;
    writer.join();
    ASSERT_EQ(writerError, "");

    // The level 0 copy's own header keeps the identity the database had when it was taken.
    const std::optional<TDataBaseHeader> level0 = ops.ReadHeader(points[0].file);
    ASSERT_TRUE(level0.has_value()) << Log();
    EXPECT_FALSE(level0->BackupGuid.isEmpty());

    const QStringList chains[] = {
        {points[0].file}, {points[0].file, points[1].file}, {points[0].file, points[2].file}};
    for (int i = 0; i < 3; ++i) {
        const QString restored = dir.file(QString("R%1.GDB").arg(i));
        ASSERT_TRUE(ops.RestorePages(restored, chains[i])) << Log();
        EXPECT_EQ(State(ops, restored), TBackupState::Normal);
        const qint64 last = fbtest::QueryInt(restored, "SELECT MAX(ID) FROM T");
        EXPECT_EQ(fbtest::QueryInt(restored, "SELECT COUNT(*) FROM T"), last) << "a gap in point " << i;
        EXPECT_GE(last, points[i].committedBefore) << "point " << i;
        EXPECT_LE(last, points[i].startedAfter) << "point " << i;
    }
}

// Each chain the server refuses, with its own words, and nothing left where the database was to be rebuilt.
TEST_F(PageBackup, BrokenChainsAreRefusedAndLeaveNothing) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 200);
    TIBOperations ops = Ops();
    const QString p0a = dir.file("P0A.NBK"), p0b = dir.file("P0B.NBK"), p1 = dir.file("P1.NBK"),
                  p1c = dir.file("P1C.NBK"), missing = dir.file("ABSENT.NBK");
    ASSERT_TRUE(ops.BackupPages(db, p0a, 0)) << Log();
    ASSERT_TRUE(ops.BackupPages(db, p0b, 0)) << Log();
    fbtest::Execute(db, "INSERT INTO T VALUES (201, 'après', 1)");
    ASSERT_TRUE(ops.BackupPages(db, p1, 1)) << Log();
    ASSERT_TRUE(ops.BackupPages(db, p1c, 1)) << Log();

    const struct {
        const char* name;
        QStringList files;
        QString words;
    } cases[] = {
        {"level 1 over another level 0",
         {p0a, p1},
         "Wrong order of backup files or invalid incremental backup file detected, file: " + p1},
        // Refused before the server rebuilds anything from a header page that is not one.
        {"level 1 alone", {p1}, QString::fromUtf8("n'est pas une copie de niveau 0")},
        {"level 0 missing", {missing, p1}, QString::fromUtf8("n'est pas une copie de niveau 0")},
        {"level 1 missing", {p0b, missing}, "Error opening backup file: " + missing},
        {"two level 1 in a row",
         {p0b, p1, p1c},
         "Invalid level 1 of incremental backup file: " + p1c + ", expected 2"},
    };
    for (const auto& c : cases) {
        const QString restored = dir.file(QString::fromUtf8(c.name).replace(' ', '_') + ".GDB");
        log.clear();
        EXPECT_FALSE(ops.RestorePages(restored, c.files)) << c.name;
        EXPECT_TRUE(Logged(c.words)) << c.name << "\n" << Log();
        EXPECT_FALSE(QFile::exists(restored)) << c.name;
    }

    // Never over an existing file.
    const QString restored = dir.file("R.GDB");
    QFile existing(restored);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("gardé");
    existing.close();
    EXPECT_FALSE(ops.RestorePages(restored, {p0b, p1}));
    EXPECT_TRUE(Logged(QString::fromUtf8("existe déjà"))) << Log();
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("gardé"));
    existing.remove();

    ASSERT_TRUE(ops.RestorePages(restored, {p0b, p1})) << Log();
    EXPECT_EQ(fbtest::ReadRows(restored), fbtest::ReadRows(db));
}

// Rows written while the database is locked go to the delta file beside it; ending the lock merges them
// into the database file itself, where a new copy, which reads the file, finds them.
TEST_F(PageBackup, EndBackupMergesTheRowsWrittenWhileLocked) {
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 100);
    TIBOperations ops = Ops();
    EXPECT_TRUE(ops.EndBackup(db)) << Log();
    EXPECT_TRUE(log.isEmpty()) << "nothing to do on a database in its normal state\n" << Log();

    fbtest::Execute(db, "ALTER DATABASE BEGIN BACKUP");
    {
        fbtest::TSession session(db);
        for (int id = 101; id <= 300; ++id)
            session.Execute(QString("INSERT INTO T VALUES (%1, 'verrouillée', 2)").arg(id));
    }
    ASSERT_EQ(State(ops, db), TBackupState::Locked);
    ASSERT_TRUE(QFile::exists(db + ".delta"));
    const fbtest::TRows written = fbtest::ReadRows(db);
    ASSERT_EQ(written.count, 300);

    ASSERT_TRUE(ops.EndBackup(db)) << Log();
    EXPECT_EQ(State(ops, db), TBackupState::Normal);
    EXPECT_FALSE(QFile::exists(db + ".delta"));
    EXPECT_TRUE(Logged(QString::fromUtf8("le verrou est levé"))) << Log();

    const QString copy = dir.file("P0.NBK"), restored = dir.file("R.GDB");
    ASSERT_TRUE(ops.BackupPages(db, copy, 0)) << Log();
    ASSERT_TRUE(ops.RestorePages(restored, {copy})) << Log();
    EXPECT_EQ(fbtest::ReadRows(restored), written);
}

// Firebird 3 answers these copies by closing a descriptor it does not own, its listening socket when it runs
// as a daemon: each is refused before the server is asked, which keeps answering. On a server of the test's
// own, so that a refusal that reaches the server breaks no one else's tests.
TEST_F(PageBackup, CopiesTheServerWouldBotchAreRefusedBeforeIt) {
    fbtest::PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    const QString db = dir.file("VELMORA.GDB"), existing = dir.file("EXISTS.NBK");
    fbtest::CreateDatabase(db, 50);
    ASSERT_TRUE(QFile(existing).open(QIODevice::WriteOnly));
    TIBOperations ops = Ops(server.port);

    const struct {
        const char* name;
        QString file;
        int level;
        QString words;
        QString before{}, after{}; // statements around the attempt
    } cases[] = {
        {"level 1 without a level 0", dir.file("P1.NBK"), 1, QString::fromUtf8("aucune copie de niveau 0")},
        {"file already there", existing, 0, QString::fromUtf8("existe déjà")},
        {"folder missing", dir.file("ABSENT/P0.NBK"), 0, QString::fromUtf8("ne peut pas créer le fichier")},
        {"negative level", dir.file("P.NBK"), -1, QString::fromUtf8("invalide")},
        {"locked", dir.file("P0.NBK"), 0, QString::fromUtf8("encore verrouillée"),
         "ALTER DATABASE BEGIN BACKUP", "ALTER DATABASE END BACKUP"},
    };
    // No connection held across the attempts: a server that lost its listening socket stalls those too.
    for (const auto& c : cases) {
        if (!c.before.isEmpty())
            fbtest::TSession(db, server.port).Execute(c.before);
        log.clear();
        EXPECT_FALSE(ops.BackupPages(db, c.file, c.level)) << c.name;
        EXPECT_TRUE(Logged(c.words)) << c.name << "\n" << Log();
        ASSERT_TRUE(ops.CheckCredentials()) << c.name << ": the server no longer answers";
        if (!c.after.isEmpty())
            fbtest::TSession(db, server.port).Execute(c.after);
    }
    EXPECT_EQ(QFile(existing).size(), 0);
    EXPECT_FALSE(QFile::exists(dir.file("P1.NBK")));

    ASSERT_TRUE(ops.ConfigureDataBase(db, 0, true)) << Log();
    log.clear();
    EXPECT_FALSE(ops.BackupPages(db, dir.file("P0.NBK"), 0));
    EXPECT_TRUE(Logged(QString::fromUtf8("lecture seule"))) << Log();
    EXPECT_TRUE(ops.CheckCredentials());
}

namespace {

// The page-copy state bits of the header page as the file holds them, whatever the server keeps in its cache.
constexpr int LockedOnDisk = 0x400, MergingOnDisk = 0x800;
int BackupBitsOnDisk(const QString& db) {
    QFile f(db);
    const QByteArray header = f.open(QIODevice::ReadOnly) ? f.read(44) : QByteArray();
    return header.size() < 44 ? -1 : (quint8(header[42]) | quint8(header[43]) << 8) & 0xC00;
}

// Kills the server as soon as `when` holds; gives up after a minute.
class TKillWhen {
public:
    TKillWhen(fbtest::PrivateServer& server, std::function<bool()> when)
        : FThread([this, &server, when = std::move(when)] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
              while (!when()) {
                  if (std::chrono::steady_clock::now() > deadline)
                      return;
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
              server.Kill();
              FKilled = true;
          }) {}
    ~TKillWhen() {
        if (FThread.joinable())
            FThread.join();
    }
    // Waits for the watch to end.
    bool Killed() {
        FThread.join();
        return FKilled;
    }

private:
    bool FKilled = false;
    std::thread FThread;
};

} // namespace

// The server killed while it copies the pages, then started again as its guardian does: the database stays
// locked, the partial copy is removed, and EndBackup brings the database back with the rows written since.
TEST_F(PageBackup, ServerKilledDuringACopy) {
    fbtest::PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    const QString db = dir.file("VELMORA.GDB"), points = dir.file("points"), copy = points + "/P0.NBK";
    // Large enough for the copy to outlast the kill.
    fbtest::CreateDatabase(db, 200000);
    ASSERT_TRUE(QDir().mkpath(points));
    TIBOperations ops = Ops(server.port);
    {
        // Not at the server's trial of the folder, which makes a file of that name without the lock.
        TKillWhen kill(server, [&] { return BackupBitsOnDisk(db) == LockedOnDisk && QFile::exists(copy); });
        EXPECT_FALSE(ops.BackupPages(db, copy, 0));
        ASSERT_TRUE(kill.Killed()) << Log();
    }
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(Logged(QString::fromUtf8("Fichier incomplet"))) << Log();

    ASSERT_TRUE(server.Start());
    ASSERT_EQ(State(ops, db), TBackupState::Locked) << Log();
    {
        fbtest::TSession session(db, server.port);
        for (int id = 200001; id <= 200100; ++id)
            session.Execute(QString("INSERT INTO T VALUES (%1, 'après le redémarrage', 3)").arg(id));
    }
    ASSERT_TRUE(ops.EndBackup(db)) << Log();
    EXPECT_EQ(State(ops, db), TBackupState::Normal);

    const QString restored = dir.file("R.GDB");
    ASSERT_TRUE(ops.BackupPages(db, copy, 0)) << Log();
    ASSERT_TRUE(ops.RestorePages(restored, {copy})) << Log();
    EXPECT_EQ(fbtest::QueryInt(restored, "SELECT COUNT(*) FROM T", server.port), 200100);
}

// The server killed while it merges the delta file back, then started again: the database says it is
// merging until EndBackup finishes the merge, and no row written while it was locked is lost.
TEST_F(PageBackup, ServerKilledDuringAMerge) {
    fbtest::PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    const QString db = dir.file("VELMORA.GDB");
    fbtest::CreateDatabase(db, 100);
    TIBOperations ops = Ops(server.port);
    {
        // Enough pages in the delta file for the merge to outlast the kill.
        fbtest::TSession session(db, server.port);
        session.Execute("ALTER DATABASE BEGIN BACKUP");
        session.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 101; BEGIN WHILE (I <= 50000) DO BEGIN "
                        "INSERT INTO T VALUES (:I, 'verrouillée', 2); I = I + 1; END END");
        TKillWhen kill(server, [&] { return BackupBitsOnDisk(db) == MergingOnDisk; });
        EXPECT_FALSE(ops.EndBackup(db));
        ASSERT_TRUE(kill.Killed()) << Log();
    }
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(State(ops, db), TBackupState::Merging) << Log();
    log.clear();
    ASSERT_TRUE(ops.EndBackup(db)) << Log();
    EXPECT_TRUE(Logged(QString::fromUtf8("elle est achevée"))) << Log();
    EXPECT_EQ(State(ops, db), TBackupState::Normal);
    EXPECT_FALSE(QFile::exists(db + ".delta"));
    EXPECT_EQ(fbtest::QueryInt(db, "SELECT COUNT(*) FROM T", server.port), 50000);
}
