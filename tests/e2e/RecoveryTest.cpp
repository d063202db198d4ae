#include "CycleJournal.h"
#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"
#include "ProgramEnvironment.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One dossier A with a running service, its archives in archives/A; the window open all day.
class Night : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        QDir(dir.path()).mkpath("A");
        QFile::setPermissions(dir.file("A"), QFileDevice::Permissions(0x7777));
        database = dir.file("A/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        before = fbtest::ReadRows(database);
        systemctl.AddUnit("tavo-a", "active");
        ini = fbtest::UseSettings(dir.path(),
                                  "DEBUT=00:00\nFIN=00:00\nBACKUP_DIR=" + dir.file("archives/<DOSSIER>"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(("[A]\nIBFILE=" + database + "\nTAVOSERVICE=tavo-a\n").toUtf8());
    }

    QProcessEnvironment Environment(const QString& pauseAt = {}) const {
        QProcessEnvironment env = ProgramEnvironment(dir.path(), pauseAt);
        if (!stateDirectory.isEmpty())
            env.insert("STATE_DIRECTORY", stateDirectory); // as the unit's StateDirectory sets it
        return env;
    }
    void Start(QProcess& p, const QString& argument, const QString& pauseAt = {}) {
        p.setProcessEnvironment(Environment(pauseAt));
        p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        p.start(QUILLON_PAUSED_PROGRAM, {argument});
        ASSERT_TRUE(p.waitForStarted());
    }
    QString Key(const QString& key) const { return TIniData::Load(ini).ReadString("A", key); }
    // The saved logs of A, oldest first.
    QStringList Logs() const {
        const QDir logs(QFileInfo(ini).absolutePath() + "/logs/A");
        QStringList paths;
        for (const QString& name : logs.entryList({"*.log"}, QDir::Files, QDir::Name))
            paths << logs.filePath(name);
        return paths;
    }
    QString LastLine(const QString& path) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QString::fromLocal8Bit(lines.last()).trimmed();
    }
    bool Paused(const QString& stage) const {
        const QStringList logs = Logs();
        return !logs.isEmpty() && LastLine(logs.last()).endsWith("PAUSE " + stage);
    }
    // Runs one unattended attempt of A to its end (its result replaces `previous`), the program then stopped.
    QString RunNight(const QString& previous) {
        QProcess p;
        Start(p, "AUTO");
        const bool recorded = WaitUntil([&] { return Key("LASTRESULT") != previous; }, 240000);
        p.terminate();
        p.waitForFinished(60000);
        return recorded ? Key("LASTRESULT") : QString("<not recorded>");
    }
    // The dossier's folder holds the database alone, the work folder nothing.
    QStringList Leftovers() const {
        QStringList found;
        QDirIterator it(dir.file("A"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (f != database)
                found << f;
        }
        return found;
    }
    int Archives() const { return int(QDir(dir.file("archives/A")).entryList({"*.7z"}, QDir::Files).size()); }
    // RECOVER ends 0 and leaves A as it was: its rows, online, its service running, nothing beside it; the
    // history holds `result`.
    void ExpectRecovered(const QString& result = "18") {
        QProcess recover;
        Start(recover, "RECOVER");
        ASSERT_TRUE(recover.waitForFinished(120000));
        EXPECT_EQ(recover.exitCode(), 0);
        EXPECT_EQ(Key("LASTRESULT"), result);
        EXPECT_EQ(fbtest::ReadRows(database), before);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_EQ(Leftovers(), QStringList());
    }

    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    QString stateDirectory;
    QString ini;
    QString database;
    fbtest::TRows before;
};

struct TKill {
    const char* stage;
    bool committed; // the restored database is in place: recovery finishes the archive
};

void PrintTo(const TKill& k, std::ostream* os) {
    *os << k.stage;
}

class KilledNight : public Night, public ::testing::WithParamInterface<TKill> {};

} // namespace

// The program killed outright at a known point of the cycle; RECOVER puts everything back, and the next
// night runs as usual.
TEST_P(KilledNight, IsRepairedByRecover) {
    const TKill& k = GetParam();
    {
        QProcess night;
        Start(night, "AUTO", k.stage);
        ASSERT_TRUE(WaitUntil([&] { return Paused(k.stage); }, 120000)) << "never reached " << k.stage;
        Signal(night, SIGKILL);
        ASSERT_TRUE(night.waitForFinished(30000));
    }
    // The killed attempt's log was written as it grew.
    const QStringList killedLogs = Logs();
    ASSERT_EQ(killedLogs.size(), 1);
    EXPECT_TRUE(LastLine(killedLogs.first()).endsWith(QString("PAUSE ") + k.stage));

    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(Archives(), k.committed ? 1 : 0);

    IniWriteString(ini, "A", "LAST", QString()); // due again
    EXPECT_EQ(RunNight("18"), "0");
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_EQ(Leftovers(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledNight,
                         ::testing::Values(TKill{"service-stopped", false}, TKill{"shutdown", false},
                                           TKill{"moved-to-old", false}, TKill{"validation", false},
                                           TKill{"backup-running", false}, TKill{"restore-running", false},
                                           TKill{"committed", true}, TKill{"compression", true},
                                           TKill{"archive-test", true}, TKill{"source-deleted", true},
                                           TKill{"archive-moved", true}),
                         [](const auto& info) {
                             QString name = info.param.stage;
                             return name.remove('-').toStdString();
                         });

// With the archive after the restart, the restored database serves and its service runs while 7-Zip
// finishes; killed then, RECOVER finishes the archive.
TEST_F(Night, KilledWhileArchivingAfterTheRestartIsRepaired) {
    IniWriteString(ini, "GENERAL", "ARCHIVE_APRES_REDEMARRAGE", "1");
    {
        QProcess night;
        Start(night, "AUTO", "compression");
        ASSERT_TRUE(WaitUntil([&] { return Paused("compression"); }, 120000));
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(fbtest::ReadRows(database), before);
        Signal(night, SIGKILL);
        ASSERT_TRUE(night.waitForFinished(30000));
    }
    QProcess recover;
    Start(recover, "RECOVER");
    ASSERT_TRUE(recover.waitForFinished(120000));
    EXPECT_EQ(recover.exitCode(), 0);
    EXPECT_EQ(Key("LASTRESULT"), "18");
    EXPECT_EQ(Archives(), 1);
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_EQ(fbtest::ReadRows(database), before);
}

// An attempt killed while run from a shell left its journal beside the settings file; the unit's run, whose
// state folder is elsewhere, still finds it, repairs it, and closes it where it was written.
TEST_F(Night, JournalOfARunWithAnotherStateFolderIsRepaired) {
    const QString earlierIndex = TJournalIndex::FileFor(ini);
    for (const char* stage : {"moved-to-old", "committed"}) {
        SCOPED_TRACE(stage);
        stateDirectory.clear();
        {
            QProcess night;
            Start(night, "AUTO", stage);
            ASSERT_TRUE(WaitUntil([&] { return Paused(stage); }, 120000));
            Signal(night, SIGKILL);
            ASSERT_TRUE(night.waitForFinished(30000));
        }
        ASSERT_EQ(TJournalIndex(earlierIndex).Entries().size(), 1u);

        stateDirectory = dir.file("state");
        ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
        EXPECT_TRUE(TJournalIndex(earlierIndex).Entries().empty());
        EXPECT_FALSE(QFileInfo::exists(JournalPath(earlierIndex, database)));

        IniWriteString(ini, "A", "LAST", QString()); // due again
        EXPECT_EQ(RunNight("18"), "0");
        EXPECT_EQ(Leftovers(), QStringList());
        IniWriteString(ini, "A", "LAST", QString());
        IniWriteString(ini, "A", "LASTRESULT", QString());
    }
    EXPECT_TRUE(QFileInfo(dir.file("state/quillon.journaux")).isFile());
}

// The archive is tested after the restart in the usual order too: the application runs meanwhile.
TEST_F(Night, ServiceRunsWhileTheArchiveIsTested) {
    QProcess night;
    Start(night, "AUTO", "archive-test");
    ASSERT_TRUE(WaitUntil([&] { return Paused("archive-test"); }, 120000));
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(fbtest::ReadRows(database), before);
    Signal(night, SIGKILL);
    ASSERT_TRUE(night.waitForFinished(30000));
}

// Killed during the validation before the stop, nothing was changed: there is nothing to repair, the
// service never stopped, and the next night runs.
TEST_F(Night, KilledDuringTheOnlineValidationLeavesNothingToRepair) {
    IniWriteString(ini, "A", "VALIDATION_AVANT_ARRET", "1");
    {
        QProcess night;
        Start(night, "AUTO", "online-validation");
        ASSERT_TRUE(WaitUntil([&] { return Paused("online-validation"); }, 120000));
        Signal(night, SIGKILL);
        ASSERT_TRUE(night.waitForFinished(30000));
    }
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(Leftovers(), QStringList());
    const QList<QStringList> calls = systemctl.Calls();
    EXPECT_TRUE(
        std::none_of(calls.begin(), calls.end(), [](const QStringList& c) { return c.first() == "stop"; }));
    QProcess recover;
    Start(recover, "RECOVER");
    ASSERT_TRUE(recover.waitForFinished(120000));
    EXPECT_EQ(recover.exitCode(), 0);
    IniWriteString(ini, "A", "LAST", QString());
    EXPECT_EQ(RunNight(Key("LASTRESULT")), "0");
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_EQ(Archives(), 1);
}

// A recovery killed half-way is taken up where it stopped by the next one.
TEST_F(Night, RecoveryKilledHalfWayIsFinishedByTheNext) {
    {
        QProcess night;
        Start(night, "AUTO", "committed");
        ASSERT_TRUE(WaitUntil([&] { return Paused("committed"); }, 120000));
        Signal(night, SIGKILL);
        ASSERT_TRUE(night.waitForFinished(30000));
    }
    {
        QProcess recover;
        Start(recover, "RECOVER", "archive-written");
        ASSERT_TRUE(WaitUntil([&] { return Paused("archive-written"); }, 120000));
        Signal(recover, SIGKILL);
        ASSERT_TRUE(recover.waitForFinished(30000));
    }
    EXPECT_TRUE(Logs().last().endsWith("_reprise.log"));
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(Archives(), 1);
}

// The administrator points the dossier at another file, or removes its section, while its database sits
// renamed aside: the journal's own paths put it back where it was, online, its service running.
class SettingsChangedAfterAKill : public Night, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsChangedAfterAKill, RecoveryFollowsTheJournal) {
    const bool removed = GetParam();
    {
        QProcess night;
        Start(night, "AUTO", "backup-running");
        ASSERT_TRUE(WaitUntil([&] { return Paused("backup-running"); }, 120000));
        Signal(night, SIGKILL);
        ASSERT_TRUE(night.waitForFinished(30000));
    }
    ASSERT_FALSE(QFileInfo::exists(database));
    if (removed) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.left(text.indexOf("[A]")));
        f.close();
    } else {
        IniWriteString(ini, "A", "IBFILE", dir.file("A/AUTRE.GDB"));
    }

    ASSERT_NO_FATAL_FAILURE(ExpectRecovered(removed ? "" : "18"));
    // Nothing is left in the index for the next start.
    QFile index(QFileInfo(ini).absolutePath() + "/quillon.journaux");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Night, SettingsChangedAfterAKill, ::testing::Bool(), [](const auto& info) {
    return info.param ? "SectionRemoved" : "DatabasePathChanged";
});

// A journal that cannot be read is not acted on: 19, and standard output says where the database is and
// what to do.
TEST_F(Night, UnreadableJournalIsReportedNotActedOn) {
    const QString journal = JournalPath(TJournalIndex::FileFor(ini), database);
    QDir().mkpath(QFileInfo(journal).absolutePath());
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Stage=backup-done\nDataBase=" + database.toUtf8() + "\n");
    f.close();

    QProcess recover;
    recover.setProcessEnvironment(Environment());
    recover.start(QUILLON_PAUSED_PROGRAM, {"RECOVER"});
    ASSERT_TRUE(recover.waitForFinished(120000));
    EXPECT_EQ(recover.exitCode(), 1);
    const QString out = QString::fromUtf8(recover.readAllStandardOutput());
    EXPECT_TRUE(
        out.contains(QString::fromUtf8("A : 19 Traitement interrompu, remise en état incomplète : voir le "
                                       "journal.")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("La base est à sa place : ") + database)) << out.toStdString();
    EXPECT_TRUE(out.contains("supprimez le journal " + journal)) << out.toStdString();
    EXPECT_EQ(Key("LASTRESULT"), "19");
    EXPECT_TRUE(QFileInfo::exists(journal));
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
}

// Journals the program did not write are not obeyed: one the server's account put in the database's folder
// (which that account must be able to write), and one that names files and a service its cycle would never
// touch. Nothing either names is touched, no service started; the database stays online; the administrator
// reads which journal and why, RECOVER and the start-up say 19, STATUS says CRITICAL.
TEST_F(Night, JournalsNotFromTheProgramAreRefused) {
    const passwd* server = ::getpwnam("firebird");
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(dir.file("A")).constData(), server->pw_uid, server->pw_gid), 0);
    systemctl.AddUnit("evil", "inactive");
    // Root's files, which a repair obeying the journal would delete.
    QDir().mkpath(dir.file("root"));
    QStringList victims;
    for (const char* name : {"VELMORA.TMP", "VELMORA.NEW", "SAV.GBK", "SAV_20261217_000000000.7z", "keys"}) {
        QFile f(dir.file("root/") + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's");
        victims << f.fileName();
    }
    TCycleJournal j;
    j.Stage = TJournalStage::Committed;
    j.Dossier = "A";
    j.DataBase = database;
    j.StoppedService = "evil";
    j.TmpFile = victims[0];
    j.OldFile = victims[4];
    j.NewFile = victims[1];
    j.GbkFile = victims[2];
    j.ArchivePath = victims[3];
    j.BackupDirectory = dir.file("root/");
    const QString index = TJournalIndex::FileFor(ini);
    const struct {
        const char* name;
        QString journal;
        QString why;
    } cases[] = {
        {"written by the server's account", LegacyJournalPath(database),
         QString::fromUtf8("appartient à firebird")},
        {"naming what its cycle never touches", JournalPath(index, database),
         "TmpFile=" + victims[0] + " n'est pas un fichier de travail de la base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(c.journal).absolutePath());
        j.Save(c.journal);
        if (c.journal == LegacyJournalPath(database)) {
            for (const QString& f : {QFileInfo(c.journal).absolutePath(), c.journal})
                ASSERT_EQ(::chown(QFile::encodeName(f).constData(), server->pw_uid, server->pw_gid), 0);
        }
        for (const QString& argument : {QString("RECOVER"), QString("AUTO")}) {
            IniWriteString(ini, "A", "LASTRESULT", "0");
            QProcess p;
            p.setProcessEnvironment(Environment());
            p.start(QUILLON_PAUSED_PROGRAM, {argument});
            QByteArray out;
            // An unattended run goes on with the night: stopped once the repair said its word.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    out += p.readAllStandardOutput();
                    return out.contains("A : 19 ");
                },
                120000))
                << out.toStdString();
            if (argument == "AUTO")
                p.terminate();
            ASSERT_TRUE(p.waitForFinished(60000));
            out += p.readAllStandardOutput();
            if (argument == "RECOVER") {
                EXPECT_EQ(p.exitCode(), 1);
            }
            const QString said = QString::fromUtf8(out);
            EXPECT_TRUE(said.contains(QString::fromUtf8("Journal de reprise refusé")) &&
                        said.contains(c.journal) && said.contains(c.why))
                << said.toStdString();
            EXPECT_TRUE(said.contains(QString::fromUtf8("Avant d'agir à la main, arrêtez le service")))
                << said.toStdString();
            EXPECT_EQ(Key("LASTRESULT"), "19");
            for (const QString& v : victims)
                EXPECT_TRUE(QFileInfo::exists(v)) << v.toStdString();
            EXPECT_EQ(systemctl.State("evil"), "inactive");
            EXPECT_EQ(fbtest::ReadRows(database), before);
            EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
            EXPECT_TRUE(QFileInfo::exists(c.journal));
        }
        QProcess status;
        status.setProcessEnvironment(Environment());
        status.start(QUILLON_PAUSED_PROGRAM, {"STATUS"});
        ASSERT_TRUE(status.waitForFinished(60000));
        EXPECT_EQ(status.exitCode(), 2);
        ASSERT_TRUE(QFile::remove(c.journal));
    }
}

// A 7-Zip that fails one night: the database is in place all the same, and the next night finishes that
// archive before its own instead of refusing the dossier for the files left in the work folder.
TEST_F(Night, ArchiveFailedOneNightIsFinishedTheNext) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray(FAKE_7Z_BIN_DIR) + ":" + path);
    const QString first = RunNight("");
    qputenv("PATH", path);
    ASSERT_EQ(first, "17");
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_EQ(Archives(), 0);
    EXPECT_EQ(QDir(dir.file("A/backup")).entryList({"SAV.GBK", "VELMORA.OLD"}, QDir::Files).size(), 2);

    IniWriteString(ini, "A", "LAST", QString()); // due again
    EXPECT_EQ(RunNight("17"), "0");
    EXPECT_EQ(Archives(), 2);
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(Leftovers(), QStringList());
}

// SIGTERM while the backup request runs: the attempt finishes (the client library does not close the
// connection), the database is online, the service back, and the program exits with 0.
TEST_F(Night, TerminationDuringTheBackupLetsTheAttemptFinish) {
    QProcess night;
    Start(night, "AUTO", "backup-running:3000");
    ASSERT_TRUE(WaitUntil([&] { return Paused("backup-running"); }, 120000));
    night.terminate();
    ASSERT_TRUE(night.waitForFinished(120000));
    EXPECT_EQ(night.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(night.exitCode(), 0);
    EXPECT_EQ(Key("LASTRESULT"), "0");
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_EQ(Archives(), 1);
}

// systemd's SIGTERM reaches the whole control group: sent to the program's process group while 7-Zip
// packs the archive, it must not kill 7-Zip (its own group), and the attempt ends as usual.
TEST_F(Night, GroupTerminationDuringCompressionLetsTheAttemptFinish) {
    // A 7-Zip that takes its time, first on PATH.
    const QString bin = dir.file("slow7z");
    QDir().mkpath(bin);
    QFile wrapper(bin + "/7zz");
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\nsleep 3\nexec /usr/bin/7zz \"$@\"\n");
    wrapper.close();
    wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);

    QProcess night;
    night.setChildProcessModifier([] { ::setpgid(0, 0); }); // a group of its own, as under systemd
    Start(night, "AUTO");
    qputenv("PATH", path);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QStringList logs = Logs();
            return !logs.isEmpty() && LastLine(logs.last()).endsWith("Compression 7z");
        },
        120000));
    ServeEvents(1000); // 7-Zip is sleeping now
    Signal(night, SIGTERM, true);
    ASSERT_TRUE(night.waitForFinished(120000));
    EXPECT_EQ(night.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(night.exitCode(), 0);
    EXPECT_EQ(Key("LASTRESULT"), "0");
    EXPECT_EQ(Archives(), 1);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
}

namespace {

// The processes named `name` that `pid` started, from every thread of it.
QList<pid_t> Children(pid_t pid, const QByteArray& name) {
    QList<pid_t> found;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile f(tasks.next() + "/children");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& child : f.readAll().split(' '))
                if (const int c = child.trimmed().toInt(); c > 0) {
                    QFile comm(QStringLiteral("/proc/%1/comm").arg(c));
                    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                        found << pid_t(c);
                }
    }
    return found;
}

// Gone, or dead and not yet reaped by whoever inherited it.
bool Ended(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    const qsizetype paren = stat.lastIndexOf(')');
    return paren < 0 || stat.mid(paren + 2, 1) == "Z";
}

} // namespace

// The program killed while 7-Zip writes the archive: 7-Zip goes with it instead of writing on into the work
// folder.
TEST_F(Night, KilledProgramTakesItsSevenZipAlong) {
    // A 7-Zip that writes nothing and takes its time about it, first on PATH.
    const QString bin = dir.file("slow7z");
    QDir().mkpath(bin);
    QFile wrapper(bin + "/7zz");
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\n[ \"$1\" = a ] && exec sleep 300\nexec /usr/bin/7zz \"$@\"\n");
    wrapper.close();
    wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);

    QProcess night;
    Start(night, "AUTO", "compression");
    qputenv("PATH", path);
    ASSERT_TRUE(WaitUntil([&] { return Paused("compression"); }, 240000));
    const QList<pid_t> children = Children(pid_t(night.processId()), "sleep");
    ASSERT_EQ(children.size(), 1);
    Signal(night, SIGKILL);
    ASSERT_TRUE(night.waitForFinished(30000));
    ServeEvents(1000);
    EXPECT_TRUE(Ended(children.first())) << "7-Zip still runs";
    if (!Ended(children.first()))
        ::kill(children.first(), SIGKILL);
}

// The server's account writes the database's folder: during a night it renames root's work folder away and
// puts a folder of its own in its place, with a link under every name the night writes there, each to a
// file of root's. The night goes on in the folder it opened and checked; none of root's files is written.
TEST_F(Night, AWorkFolderSwappedDuringTheNightLeadsRootNowhere) {
    const QString victims = dir.file("victims");
    ASSERT_TRUE(QDir().mkpath(victims));
    ASSERT_EQ(::chmod(QFile::encodeName(victims).constData(), 0700), 0);

    QProcess night;
    Start(night, "AUTO", "moved-to-old:15000");
    ASSERT_TRUE(WaitUntil([&] { return Paused("moved-to-old"); }, 120000));
    // What the night is about to write in its work folder, as its journal names it.
    QDirIterator journals(dir.path(), {"*.journal"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(journals.hasNext());
    const std::optional<TCycleJournal> j = TCycleJournal::Load(journals.next());
    ASSERT_TRUE(j);
    QStringList names;
    for (const QString& file :
         {j->GbkFile, j->ControlFile, j->KeptDataBase, j->ArchivePath, j->ArchivePath + ".part"})
        names << QFileInfo(file).fileName();
    QString script = "mv A/backup A/moved && mkdir A/backup";
    for (const QString& name : names) {
        QFile victim(victims + "/" + name);
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("root's own");
        victim.close();
        ASSERT_EQ(::chmod(QFile::encodeName(victim.fileName()).constData(), 0600), 0);
        script += " && ln -s " + victim.fileName() + " A/backup/" + name;
    }
    QProcess swap;
    swap.setWorkingDirectory(dir.path());
    swap.start("runuser", {"-u", "firebird", "--", "sh", "-c", script});
    ASSERT_TRUE(swap.waitForFinished(30000));
    ASSERT_EQ(swap.exitCode(), 0) << swap.readAllStandardError().toStdString();

    ASSERT_TRUE(WaitUntil([&] { return !Key("LASTRESULT").isEmpty(); }, 240000));
    night.terminate();
    night.waitForFinished(60000);
    EXPECT_EQ(Key("LASTRESULT"), "0");
    for (const QString& name : names) {
        const QString victim = victims + "/" + name;
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << victim.toStdString();
        EXPECT_EQ(f.readAll(), "root's own") << victim.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(victim).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == 0)
            << victim.toStdString();
    }
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    // The night's archive, made and tested in root's own folder, wherever it was renamed to.
    EXPECT_EQ(Archives(), 1);
    EXPECT_TRUE(QDir(dir.file("A/moved")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
