#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"
#include "ProgramEnvironment.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>

namespace {

// Dossier A, its database serving through its service, its folder the server's as on a server, restore points
// every 15 minutes; the nightly window open all day unless a test says otherwise (POINT with a dossier's
// name takes its point whatever the time).
class PointDay : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        QDir(dir.path()).mkpath("A");
        QFile::setPermissions(dir.file("A"), QFileDevice::Permissions(0x7770));
        if (const passwd* server = ::getpwnam("firebird")) {
            ASSERT_EQ(::chown(QFile::encodeName(dir.file("A")).constData(), server->pw_uid, server->pw_gid),
                      0);
        }
        database = dir.file("A/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        before = fbtest::ReadRows(database);
        systemctl.AddUnit("tavo-a", "active");
        ini = fbtest::UseSettings(dir.path(), "DEBUT=00:00\nFIN=00:00\nPOINTS_MINUTES=15\nBACKUP_DIR=" +
                                                  dir.file("archives/<DOSSIER>"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(("[A]\nIBFILE=" + database + "\nTAVOSERVICE=tavo-a\n").toUtf8());
    }

    void Start(QProcess& p, const QStringList& arguments, const QString& pauseAt = {}) {
        p.setProcessEnvironment(ProgramEnvironment(dir.path(), pauseAt));
        p.start(QUILLON_PAUSED_PROGRAM, arguments);
        ASSERT_TRUE(p.waitForStarted());
    }
    struct TRun {
        int exitCode = -1;
        QString output;
    };
    TRun Quillon(const QStringList& arguments) {
        QProcess p;
        Start(p, arguments);
        if (!p.waitForFinished(240000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    QString Key(const QString& key) const { return TIniData::Load(ini).ReadString("A", key); }
    QStringList Points() const {
        return QDir(dir.file("archives/A")).entryList({"PT*.7z"}, QDir::Files, QDir::Name);
    }
    QStringList Leftovers() const {
        QStringList found;
        QDirIterator it(dir.file("A"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString f = it.next(); f != database)
                found << f;
        return found;
    }
    // The last line of the newest log of the kind in the dossier's logs (points apart).
    bool PausedAt(const QString& folder, const QString& stage) const {
        const QDir logs(dir.file(folder));
        const QStringList names = logs.entryList({"*.log"}, QDir::Files, QDir::Name);
        if (names.isEmpty())
            return false;
        QFile f(logs.filePath(names.last()));
        return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("PAUSE " + stage.toUtf8());
    }
    // The database serves as before: its rows, online, out of any page copy's lock, its service running.
    void ExpectServing() const {
        EXPECT_EQ(fbtest::ReadRows(database), before);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_FALSE(QFileInfo::exists(database + ".delta"));
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_EQ(Leftovers(), QStringList());
    }

    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    QString ini;
    QString database;
    fbtest::TRows before;
};

struct TKilledPoint {
    const char* stage;
    bool stored; // the point's archive was whole: the repair keeps it
};

void PrintTo(const TKilledPoint& k, std::ostream* os) {
    *os << k.stage;
}

class KilledPoint : public PointDay, public ::testing::WithParamInterface<TKilledPoint> {};

} // namespace

// POINT killed at a known point of its work: RECOVER puts everything right (the database unlocked and
// serving, nothing left, the point kept only once its archive was whole) without touching the night's
// result, and the next point is taken as usual.
TEST_P(KilledPoint, IsRepairedByRecover) {
    const TKilledPoint& k = GetParam();
    {
        QProcess point;
        Start(point, {"POINT", "A"}, k.stage);
        ASSERT_TRUE(WaitUntil([&] { return PausedAt("logs/A/points", k.stage); }, 120000))
            << "never reached " << k.stage;
        Signal(point, SIGKILL);
        ASSERT_TRUE(point.waitForFinished(30000));
    }
    const TRun recover = Quillon({"RECOVER"});
    EXPECT_EQ(recover.exitCode, 0) << recover.output.toStdString();
    EXPECT_EQ(Key("LASTRESULT"), QString());
    EXPECT_EQ(Points().size(), k.stored ? 1 : 0);
    ExpectServing();

    const TRun next = Quillon({"POINT", "A"});
    EXPECT_EQ(next.exitCode, 0) << next.output.toStdString();
    EXPECT_EQ(Points().size(), k.stored ? 2 : 1);
    EXPECT_EQ(Key("LASTPOINTRESULT"), "0");
    ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledPoint,
                         ::testing::Values(TKilledPoint{"started", false}, TKilledPoint{"backup-done", false},
                                           TKilledPoint{"archive-written", true},
                                           TKilledPoint{"archive-moved", true}),
                         [](const auto& info) {
                             QString name = info.param.stage;
                             return name.remove('-').toStdString();
                         });

// A night finds a point cut short on its database: it puts it right first and goes on with its own cycle.
TEST_F(PointDay, TheNightRepairsAPointCutShort) {
    {
        QProcess point;
        Start(point, {"POINT", "A"}, "backup-done");
        ASSERT_TRUE(WaitUntil([&] { return PausedAt("logs/A/points", "backup-done"); }, 120000));
        Signal(point, SIGKILL);
        ASSERT_TRUE(point.waitForFinished(30000));
    }
    QProcess night;
    Start(night, {"AUTO"});
    ASSERT_TRUE(WaitUntil([&] { return !Key("LASTRESULT").isEmpty(); }, 240000));
    night.terminate();
    night.waitForFinished(60000);
    EXPECT_EQ(Key("LASTRESULT"), "0");
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(QFileInfo::exists(database + ".delta"));
}

// The night and a point never work on the database at once: a night that comes while a point is under way
// waits for its end; a point that comes while the night works leaves the database to it.
TEST_F(PointDay, TheNightAndThePointsNeverMeet) {
    // Longer than the unattended run's first tick.
    QProcess point;
    Start(point, {"POINT", "A"}, "backup-done:20000");
    ASSERT_TRUE(WaitUntil([&] { return PausedAt("logs/A/points", "backup-done"); }, 120000));
    QProcess night;
    Start(night, {"AUTO"}, "moved-to-old:8000");
    ASSERT_TRUE(point.waitForFinished(120000));
    EXPECT_EQ(point.exitCode(), 0);
    EXPECT_EQ(Points().size(), 1);
    ASSERT_TRUE(WaitUntil([&] { return PausedAt("logs/A", "moved-to-old"); }, 120000));
    QFile nightLog(dir.file("logs/A/" + QDir(dir.file("logs/A")).entryList({"*.log"}, QDir::Files).last()));
    ASSERT_TRUE(nightLog.open(QIODevice::ReadOnly));
    const QByteArray said = nightLog.readAll();
    EXPECT_TRUE(said.contains("le traitement attend sa fin")) << said.toStdString();

    const TRun busy = Quillon({"POINT", "A"});
    EXPECT_EQ(busy.exitCode, 0) << busy.output.toStdString();
    EXPECT_TRUE(busy.output.contains("occupée")) << busy.output.toStdString();
    EXPECT_EQ(Points().size(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Key("LASTRESULT").isEmpty(); }, 240000));
    night.terminate();
    night.waitForFinished(60000);
    EXPECT_EQ(Key("LASTRESULT"), "0");
}

// Unnamed, POINT takes the points that are due: none inside the nightly window, one outside it, and not
// another until its minutes have passed.
TEST_F(PointDay, PointsFallDueOutsideTheNight) {
    EXPECT_EQ(Quillon({"POINT"}).exitCode, 0);
    EXPECT_TRUE(Points().isEmpty());
    // A window of one minute, half a day away.
    const QTime away = QTime::currentTime().addSecs(12 * 3600);
    IniWriteString(ini, "GENERAL", "DEBUT", away.toString("HH:mm"));
    IniWriteString(ini, "GENERAL", "FIN", away.addSecs(60).toString("HH:mm"));
    const TRun first = Quillon({"POINT"});
    EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_EQ(Points().size(), 1);
    EXPECT_FALSE(Key("LASTPOINT").isEmpty());
    EXPECT_EQ(Quillon({"POINT"}).exitCode, 0);
    EXPECT_EQ(Points().size(), 1);
    ExpectServing();
}
