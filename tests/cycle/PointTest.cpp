#include "ArchiveCatalog.h"
#include "CycleJournal.h"
#include "FirebirdTestServer.h"
#include "ForwardingOperations.h"
#include "LinesObserver.h"
#include "LiveCycleOperations.h"
#include "PointWork.h"
#include "PrivateFirebirdServer.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A dossier whose database serves while its restore points are taken, in-process against the real server.
class Points : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        QDir(dir.path()).mkpath("DOSS1");
        QFile::setPermissions(dir.file("DOSS1"), QFileDevice::Permissions(0x7777));
        database = dir.file("DOSS1/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        settings.Dossier = "DOSS1";
        settings.DataBase = database;
        settings.Connection = fbtest::Connection();
        settings.BACKUP_DIR = dir.file("archives/<DOSSIER>");
        settings.JournalIndex = TJournalIndex::FileFor(dir.file("quillon.ini"));
        settings.ArchiveLedger = TArchiveLedger::FileFor(dir.file("quillon.ini"));
        settings.POINTS_MINUTES = 15;
    }

    // One point, its lines in `log`; `decorate` wraps the live operations.
    TPointOutcome Take(QStringList* log = nullptr, const TOperationsDecorator& decorate = {}) {
        TLinesObserver observer;
        TLiveCycleOperations live(settings.Connection, observer, settings.BACKUP_PASSWORD,
                                  settings.JournalIndex, settings.ArchiveLedger);
        const std::unique_ptr<ICycleOperations> wrapped = decorate ? decorate(live, observer) : nullptr;
        const TPointOutcome o = TPointWork(settings, wrapped ? *wrapped : live, observer).Run();
        if (log)
            *log = observer.log;
        return o;
    }
    QStringList Stored() const {
        return QDir(dir.file("archives/DOSS1")).entryList({"PT*.7z"}, QDir::Files, QDir::Name);
    }
    // What the point may have left beside the database and in the work folder: nothing.
    QStringList Leftovers() const {
        QStringList found;
        QDirIterator it(dir.file("DOSS1"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString f = it.next(); f != database)
                found << f;
        return found;
    }
    // The database as the server sees it: online, out of any page copy's lock, its delta merged.
    void ExpectServing() const {
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_FALSE(QFileInfo::exists(database + ".delta"));
        EXPECT_EQ(fbtest::QueryInt(database, "SELECT COUNT(*) FROM T"), rows);
    }
    bool JournalOpen() const { return JournalOpenIn(settings.JournalIndex, database); }

    fbtest::DatabaseDir dir;
    TCycleSettings settings;
    QString database;
    qint64 rows = 300;
};

} // namespace

// The first point of a database file copies every page; the next ones, the pages changed since, chained to
// it by the GUID the server gave it. A database file swapped in since (the night's restore) starts a new
// chain. What each archive holds rebuilds the rows committed before it.
TEST_F(Points, ChainedToTheFullPointOfTheSameFile) {
    QStringList log;
    const TPointOutcome first = Take(&log);
    ASSERT_TRUE(first.Ok) << log.join('\n').toStdString();
    EXPECT_EQ(first.Level, 0);
    fbtest::Execute(database, "INSERT INTO T (ID, NAME, AMOUNT) VALUES (1001, 'after the full point', 1)");
    const TPointOutcome second = Take(&log);
    ASSERT_TRUE(second.Ok) << log.join('\n').toStdString();
    EXPECT_EQ(second.Level, 1);
    EXPECT_TRUE(QFileInfo(second.Archive)
                    .fileName()
                    .endsWith(QFileInfo(first.Archive).completeBaseName().mid(4) + ".7z"))
        << second.Archive.toStdString();
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_FALSE(JournalOpen());
    ++rows;
    ExpectServing();

    // As the night swaps its restored file in: another file, another chain.
    const QString copy = dir.file("DOSS1/VELMORA.COPY");
    ASSERT_TRUE(QFile::copy(database, copy));
    const passwd* server = ::getpwnam("firebird");
    ASSERT_TRUE(server);
    ASSERT_EQ(::chown(QFile::encodeName(copy).constData(), server->pw_uid, server->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0660), 0);
    ASSERT_TRUE(QFile::remove(database));
    ASSERT_TRUE(QFile::rename(copy, database));
    const TPointOutcome third = Take(&log);
    ASSERT_TRUE(third.Ok) << log.join('\n').toStdString();
    EXPECT_EQ(third.Level, 0);
    EXPECT_EQ(Stored().size(), 3);
}

namespace {

// The server stops answering, or 7-Zip fails, at a named point of a restore point.
class FailingOperations : public TForwardingOperations {
public:
    FailingOperations(ICycleOperations& inner, std::function<void(const QString& step)> at)
        : TForwardingOperations(inner), FAt(std::move(at)) {}
    bool BackupPages(const QString& db, const QString& file, int level, const TLineSink& onLine) override {
        FAt("copy");
        return FInner.BackupPages(db, file, level, onLine);
    }
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32 level) override {
        FAt("archive");
        return FInner.StartArchive(files, archive, level);
    }

private:
    std::function<void(const QString&)> FAt;
};

} // namespace

// A point that fails leaves the database serving and nothing behind: no page copy beside the database, no
// work file, no journal; the next point is taken as usual.
TEST_F(Points, AFailingPointLeavesNothing) {
    const QByteArray path = qgetenv("PATH");
    // 7-Zip that cannot write: the copy is made, its archive is not.
    qputenv("PATH", QByteArray(FAKE_7Z_BIN_DIR) + ":" + path);
    QStringList log;
    const TPointOutcome failed = Take(&log);
    qputenv("PATH", path);
    EXPECT_FALSE(failed.Ok);
    EXPECT_FALSE(failed.Error.isEmpty());
    EXPECT_EQ(Leftovers(), QStringList()) << log.join('\n').toStdString();
    EXPECT_FALSE(JournalOpen());
    EXPECT_TRUE(Stored().isEmpty());
    ExpectServing();

    const TPointOutcome next = Take(&log);
    EXPECT_TRUE(next.Ok) << log.join('\n').toStdString();
    EXPECT_EQ(next.Level, 0);
}

// Another account put a link where the server writes its page copy, to a file of root's: the server
// refuses to write over it and root follows nothing; the file the link leads to stays as it was.
TEST_F(Points, ALinkPutWhereTheCopyGoesIsNotFollowed) {
    const QString victim = dir.file("victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("root's own");
    v.close();
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    const QString copy = TWorkFiles(database).PageCopyFile();
    ASSERT_TRUE(QFile::link(victim, copy));
    const passwd* server = ::getpwnam("firebird");
    ASSERT_TRUE(server);
    ASSERT_EQ(::lchown(QFile::encodeName(copy).constData(), server->pw_uid, server->pw_gid), 0);
    QStringList log;
    const TPointOutcome o = Take(&log);
    EXPECT_FALSE(o.Ok);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "root's own");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    ExpectServing();
}

using fbtest::PrivateServer;

namespace {

// The header page's page-copy lock bit as the file holds it, whatever the server keeps in its cache.
bool LockedOnDisk(const QString& db) {
    QFile f(db);
    const QByteArray header = f.open(QIODevice::ReadOnly) ? f.read(44) : QByteArray();
    return header.size() == 44 && ((quint8(header[42]) | quint8(header[43]) << 8) & 0xC00) == 0x400;
}

} // namespace

// The server killed as it locks the database for the copy, or while it copies the pages, leaves the database
// locked (on the disk at least), its writes going to the delta file: the failed point cannot unlock it while
// the server is away, and stays journaled; the next point, once the server is back, unlocks it with every
// page written meanwhile and takes its own.
class PointsServerKilled : public Points, public ::testing::WithParamInterface<bool> {};

TEST_P(PointsServerKilled, DuringTheCopy) {
    const bool copying = GetParam();
    PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    settings.Connection.Port = server.port;
    // Large enough for the copy to take a moment.
    {
        fbtest::TSession session(database, server.port);
        session.Execute("EXECUTE BLOCK AS DECLARE I INT = 0; BEGIN WHILE (I < 200000) DO BEGIN "
                        "INSERT INTO T (ID, NAME, AMOUNT) VALUES (:I + 1000, LPAD('', 50, 'x'), :I); "
                        "I = I + 1; END END");
    }
    rows += 200000;
    const QString copy = TWorkFiles(database).PageCopyFile();
    std::thread killer;
    QStringList log;
    const TPointOutcome killed = Take(&log, [&](ICycleOperations& inner, ICycleObserver&) {
        return std::make_unique<FailingOperations>(inner, [&](const QString& step) {
            if (step != "copy")
                return;
            killer = std::thread([&] {
                // Once the header on the disk says the database is locked: as soon as it does, or once the
                // server writes its copy.
                for (int i = 0;
                     i < 600000 && !(LockedOnDisk(database) && (!copying || QFileInfo::exists(copy))); ++i)
                    QThread::usleep(50);
                server.Kill();
                QThread::sleep(3);
                server.Start();
            });
        });
    });
    killer.join();
    EXPECT_FALSE(killed.Ok) << log.join('\n').toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server.Listening(); }, 30000));
    {
        fbtest::TSession session(database, server.port);
        session.Execute("INSERT INTO T (ID, NAME, AMOUNT) VALUES (999999, 'written while locked', 1)");
    }
    ++rows;

    const TPointOutcome next = Take(&log);
    EXPECT_TRUE(next.Ok) << log.join('\n').toStdString();
    EXPECT_FALSE(JournalOpen());
    EXPECT_EQ(Leftovers(), QStringList());
    server.Kill(); // the shared server reads the database below
    ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(Points, PointsServerKilled, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Copying" : "Locking"; });
