#include "ArchiveWriter.h"
#include "Clock.h"
#include "DossierOffsite.h"
#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"
#include "LinesObserver.h"
#include "LiveCycleOperations.h"
#include "LoadSettings.h"
#include "PointWork.h"
#include "ProgramEnvironment.h"
#include "SftpServer.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Time goes by from an hour ago, and jumps forward when told: restore points a few seconds apart fall in
// minutes of their own, and the night archive made before them is the newest of all.
class TJumpingClock : public Clock {
public:
    void Jump(int minutes) { FOffsetMs += qint64(minutes) * 60000; }

protected:
    QDateTime currentDateTimeImpl() const override {
        return FStart.addMSecs(FElapsed.elapsed() + FOffsetMs.load());
    }

private:
    QDateTime FStart = QDateTime::currentDateTime().addSecs(-3600);
    QElapsedTimer FElapsed = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::atomic<qint64> FOffsetMs{0};
};

// Inserts one row per transaction from `first` on until stopped, and remembers when each began and when it
// was committed, by the program's clock.
class TWriter {
public:
    TWriter(const QString& db, int first) : FThread([this, db, first] { Run(db, first); }) {}
    ~TWriter() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    int Committed() const { return FCommitted; }
    std::string Error() const {
        const std::lock_guard<std::mutex> hold(FLock);
        return FError;
    }
    // The last row committed before `t`; `none` when there is none.
    int CommittedBefore(const QDateTime& t, int none) const {
        const std::lock_guard<std::mutex> hold(FLock);
        int last = none;
        for (const TRow& r : FRows)
            if (r.Committed < t)
                last = r.Id;
        return last;
    }
    // The first row whose insert began after `t`; INT_MAX when none did.
    int StartedAfter(const QDateTime& t) const {
        const std::lock_guard<std::mutex> hold(FLock);
        for (const TRow& r : FRows)
            if (r.Started > t)
                return r.Id;
        return INT_MAX;
    }

private:
    void Run(const QString& db, int first) {
        try {
            fbtest::TSession session(db);
            for (int id = first; !FStop; ++id) {
                const QDateTime started = Clock::currentDateTime();
                session.Execute(QString("INSERT INTO T VALUES (%1, 'pendant les points', 1)").arg(id));
                const QDateTime committed = Clock::currentDateTime();
                const std::lock_guard<std::mutex> hold(FLock);
                FRows.push_back({id, started, committed});
                FCommitted = id;
            }
        } catch (const std::exception& e) {
            const std::lock_guard<std::mutex> hold(FLock);
            FError = e.what();
        }
    }

    struct TRow {
        int Id;
        QDateTime Started, Committed;
    };
    mutable std::mutex FLock;
    std::vector<TRow> FRows;
    std::string FError;
    std::atomic<int> FCommitted{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A row inserted by another attachment and never committed: the transaction stays open until this ends, and
// dies with it.
class TUncommitted {
public:
    TUncommitted(const QString& db, int id) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_USER", "SYSDBA");
        env.insert("ISC_PASSWORD", fbtest::Password());
        FIsql.setProcessEnvironment(env);
        FIsql.setProcessChannelMode(QProcess::MergedChannels);
        FIsql.start("isql-fb", {"-q", "localhost:" + db});
        FIsql.write(
            QString("INSERT INTO T VALUES (%1, 'jamais validée', 1);\nSELECT 'inseree' FROM RDB$DATABASE;\n")
                .arg(id)
                .toUtf8());
    }
    ~TUncommitted() { End(); }
    bool Inserted() {
        return WaitUntil(
            [this] {
                FIsql.waitForReadyRead(100);
                FOutput += FIsql.readAll();
                return FOutput.contains("inseree");
            },
            30000);
    }
    QString Output() const { return QString::fromUtf8(FOutput); }
    // Killed, never closed: isql commits at the end of its input.
    void End() {
        if (FIsql.state() != QProcess::NotRunning) {
            FIsql.kill();
            FIsql.waitForFinished(10000);
        }
    }

private:
    QProcess FIsql;
    QByteArray FOutput;
};

struct TPoint {
    int Level = -1;
    QDateTime Time; // when it began, as its archive's name says
    QDateTime End;
    QString Archive;
    QString Minute() const { return Time.toString("yyyy-MM-dd HH:mm"); }
};

// Dossier A after a night, its archives sent to a real SFTP destination; restore points are taken in this
// process on a clock of the test's, RESTORE and ARCHIVES are the program's.
class PointRestore : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
        const passwd* server = ::getpwnam("firebird");
        if (!server)
            GTEST_SKIP() << "no account of the database server's own here";
        ASSERT_TRUE(QDir(dir.path()).mkpath("A"));
        ASSERT_TRUE(QFile::setPermissions(dir.file("A"), QFileDevice::Permissions(0x7770)));
        ASSERT_EQ(::chown(QFile::encodeName(dir.file("A")).constData(), server->pw_uid, server->pw_gid), 0);
        serverUid = server->pw_uid;
        ASSERT_TRUE(QFile::setPermissions(scratchRoot.path(), QFileDevice::Permissions(0x7755)));
        database = dir.file("A/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        systemctl.AddUnit("tavo-a", "active");
        ini = fbtest::UseSettings(dir.path(),
                                  "DEBUT=00:00\nFIN=00:00\nBACKUP_DIR=" + dir.file("archives/<DOSSIER>") +
                                      "\nMETRICS_FILE=" + dir.file("quillon.prom") + "\n");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(("[EXTERNE]\nDESTINATION=dest:<DOSSIER>\nRCLONE_CONFIG=" + sftp.ConfigFile() +
                 "\n[EXERCICE]\nDOSSIER_TRAVAIL=" + scratchRoot.file("exercice") +
                 "\n[A]\nIBFILE=" + database + "\nTAVOSERVICE=tavo-a\n")
                    .toUtf8());
        f.close();
        ASSERT_EQ(RunNight(), "0");
        night = TIniData::Load(ini).ReadString("A", "LASTARCHIVE");
        ASSERT_TRUE(QFileInfo(night).isFile());
        auto owned = std::make_unique<TJumpingClock>();
        clock = owned.get();
        Clock::setInstance(std::move(owned));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    QString RunNight() {
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(dir.path()));
        p.start(QUILLON_PROGRAM, {"AUTO"});
        EXPECT_TRUE(p.waitForStarted());
        const auto result = [this] { return TIniData::Load(ini).ReadString("A", "LASTRESULT"); };
        const bool recorded = WaitUntil([&] { return !result().isEmpty() && result() != "-1"; }, 240000);
        p.terminate();
        p.waitForFinished(60000);
        return recorded ? result() : QString("<not recorded>");
    }
    struct TRun {
        int exitCode = -1;
        QString output;
    };
    TRun Quillon(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(dir.path()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QUILLON_PROGRAM, arguments);
        if (!p.waitForFinished(240000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    // A restore point of A as the program takes one, sent to the destination; the clock then jumps two
    // minutes ahead.
    TPoint TakePoint() {
        const TCycleSettings settings = LoadSettings(ini, TFormatSettings::System()).Dossier("A")->Cycle;
        TLinesObserver observer;
        TLiveCycleOperations ops(settings.Connection, observer, settings.BACKUP_PASSWORD,
                                 settings.JournalIndex, settings.ArchiveLedger, settings.BackupDirShared);
        const TPointOutcome o = TPointWork(settings, ops, observer).Run();
        EXPECT_TRUE(o.Ok) << o.Error.toStdString() << "\n" << observer.log.join('\n').toStdString();
        const TPoint point{o.Level, o.Time, Clock::currentDateTime(), o.Archive};
        const TOffsiteResult sent = TDossierOffsite(settings, Clock::currentDateTime(), [](const QString&) {
                                    }).SendPoints(o.Archive, nullptr);
        EXPECT_TRUE(sent.Ok) << sent.Reason.toStdString();
        clock->Jump(2);
        return point;
    }
    QString There(const TPoint& p) const { return sftp.Root() + "/A/" + QFileInfo(p.Archive).fileName(); }
    // Files under A but the database.
    QStringList Leftovers() const {
        QStringList found;
        QDirIterator it(dir.file("A"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString f = it.next(); f != database)
                found << f;
        return found;
    }

    TestSftpServer sftp;
    fbtest::DatabaseDir dir;
    TempDir scratchRoot;
    FakeSystemctl systemctl;
    QString ini, database, night;
    uid_t serverUid = 0;
    TJumpingClock* clock = nullptr;
};

mode_t Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// A writer adds rows while a full point and three change points are taken, and another attachment holds a row
// it never commits: RESTORE --point brings back, for each, every row committed before that point began, none
// whose insert began after it ended, no gap, and never the row left uncommitted; into
// files of their own the live database stays as it was, and the last one replaces it, kept beside. A minute
// after the night's archive and before any later point, the night's archive is taken.
TEST_F(PointRestore, EachPointBringsBackTheRowsCommittedBeforeIt) {
    std::vector<TPoint> points;
    constexpr int NeverCommitted = 900000;
    TUncommitted open(database, NeverCommitted);
    ASSERT_TRUE(open.Inserted()) << open.Output().toStdString();
    {
        TWriter writer(database, 301);
        int previous = 300;
        for (int i = 0; i < 4; ++i) {
            // Rows the point before cannot hold.
            ASSERT_TRUE(WaitUntil([&] { return writer.Committed() > previous + 20; }, 60000))
                << writer.Error();
            points.push_back(TakePoint());
            ASSERT_EQ(points.back().Level, i == 0 ? 0 : 1);
            previous = writer.Committed();
        }
        writer.Stop();
        ASSERT_EQ(writer.Error(), "");
        const auto expected = [&](const TPoint& p) {
            return std::pair{writer.CommittedBefore(p.Time, 300), writer.StartedAfter(p.End)};
        };

        const TRun listed = Quillon({"ARCHIVES", "A"});
        EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
        for (const TPoint& p : points) {
            const QString line =
                listed.output.section(QFileInfo(p.Archive).fileName(), 0, 0).section('\n', -1);
            EXPECT_TRUE(line.startsWith(p.Time.toString("dd/MM/yyyy HH:mm:ss") + "  niveau " +
                                        QString::number(p.Level)))
                << line.toStdString() << "\n"
                << listed.output.toStdString();
            EXPECT_TRUE(line.contains("ici (gardée : ") && line.contains("destination (gardée : "))
                << line.toStdString();
        }
        EXPECT_EQ(
            listed.output.count("(base : point complet du " + points[0].Time.toString("dd/MM/yyyy HH:mm:ss")),
            3)
            << listed.output.toStdString();

        // Its transaction is in every point; gone, the live database closes and stays as it is.
        open.End();
        ASSERT_TRUE(WaitUntil(
            [&] {
                return fbtest::QueryInt(database,
                                        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION") == 0;
            },
            30000));
        fbtest::ReadRows(database);
        const QDateTime liveChanged = QFileInfo(database).lastModified();
        const qsizetype nightCalls = systemctl.Calls().size();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QString target = dir.file(QString("A/point%1.fdb").arg(i));
            const TRun r = Quillon({"RESTORE", "A", "--point", points[i].Minute(), "--to", target});
            ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
            EXPECT_TRUE(r.output.contains(QFileInfo(points[i].Archive).fileName())) << r.output.toStdString();
            const auto [committedBefore, startedAfter] = expected(points[i]);
            const qint64 last = fbtest::QueryInt(target, "SELECT MAX(ID) FROM T");
            EXPECT_EQ(fbtest::QueryInt(target, "SELECT COUNT(*) FROM T"), last) << "a gap";
            EXPECT_GE(last, committedBefore);
            EXPECT_LT(last, startedAfter);
            EXPECT_EQ(
                fbtest::QueryInt(target, QString("SELECT COUNT(*) FROM T WHERE ID = %1").arg(NeverCommitted)),
                0)
                << "a row never committed";
            EXPECT_EQ(Mode(target), 0640u);
            EXPECT_EQ(QFileInfo(target).ownerId(), serverUid);
            EXPECT_FALSE(fbtest::ReadHeader(target).shutdown);
            EXPECT_EQ(QFileInfo(database).lastModified(), liveChanged) << "the live database was touched";
            ASSERT_TRUE(QFile::remove(target));
        }
        EXPECT_EQ(systemctl.Calls().size(), nightCalls) << "a restore elsewhere stops no service";

        const fbtest::TRows live = fbtest::ReadRows(database);
        const TRun replaced = Quillon({"RESTORE", "A", "--point", points[3].Minute()});
        ASSERT_EQ(replaced.exitCode, 0) << replaced.output.toStdString();
        const auto [committedBefore, startedAfter] = expected(points[3]);
        const qint64 last = fbtest::QueryInt(database, "SELECT MAX(ID) FROM T");
        EXPECT_EQ(fbtest::QueryInt(database, "SELECT COUNT(*) FROM T"), last) << "a gap";
        EXPECT_GE(last, committedBefore);
        EXPECT_LT(last, startedAfter);
        const QStringList kept =
            QDir(dir.file("A")).entryList({"VELMORA_AVANT_RESTAURATION_*.GDB"}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(fbtest::ReadRows(dir.file("A/" + kept.first())), live);
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        ASSERT_TRUE(QFile::remove(dir.file("A/" + kept.first())));
        EXPECT_EQ(Leftovers(), QStringList());
    }

    // The night's archive is nearer than any point to a minute after it.
    const QString target = dir.file("A/nuit.fdb");
    const TRun r = Quillon({"RESTORE", "A", "--point",
                            QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"), "--to", target});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8("Archive de la nuit du")) &&
                r.output.contains(QFileInfo(night).fileName()))
        << r.output.toStdString();
    EXPECT_EQ(fbtest::QueryInt(target, "SELECT COUNT(*) FROM T"), 300);

    const TRun before =
        Quillon({"RESTORE", "A", "--point", "2000-01-01 00:00", "--to", dir.file("A/rien.fdb")});
    EXPECT_EQ(before.exitCode, 1) << before.output.toStdString();
    EXPECT_TRUE(before.output.contains("Aucun point de restauration ni archive"))
        << before.output.toStdString();
    for (const QStringList& args : {QStringList{"RESTORE", "A", "--point", "hier"},
                                    QStringList{"RESTORE", "A", night, "--point", points[0].Minute()},
                                    QStringList{"RESTORE", "A", "--point"}})
        EXPECT_EQ(Quillon(args).exitCode, 2) << args.join(' ').toStdString();
}

// The full point gone from the backup folder: ARCHIVES lists it at the destination alone; RESTORE fetches it
// from there, checked against the ledger, and keeps it here; a copy at the destination changed since it was
// sent is refused. The drill rebuilds the newest point from the destination and says so.
TEST_F(PointRestore, TheChainIsFetchedFromTheDestination) {
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 250");
    const TPoint full = TakePoint();
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 200");
    const fbtest::TRows atChange = fbtest::ReadRows(database);
    const TPoint change = TakePoint();
    ASSERT_EQ(full.Level, 0);
    ASSERT_EQ(change.Level, 1);
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 100");

    ASSERT_TRUE(QFile::remove(full.Archive));
    // Listed where it still is.
    const TRun listed = Quillon({"ARCHIVES", "A"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    const QStringList rows = listed.output.split('\n');
    const auto row = [&rows](const TPoint& p) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&p](const QString& r) {
            return r.contains(QFileInfo(p.Archive).fileName()) && r.contains("  niveau ");
        });
        return found == rows.end() ? QString() : *found;
    };
    EXPECT_TRUE(row(full).contains("  niveau 0  ") && row(full).contains("destination (gardée : ") &&
                !row(full).contains("ici ("))
        << listed.output.toStdString();
    EXPECT_TRUE(row(change).contains("  niveau 1  ") && row(change).contains("ici (gardée : ") &&
                row(change).contains("destination (gardée : "))
        << listed.output.toStdString();
    const QString target = dir.file("A/point.fdb");
    const TRun r = Quillon({"RESTORE", "A", "--point", change.Minute(), "--to", target});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(
        r.output.contains(QString::fromUtf8("Téléchargement de ") + QFileInfo(full.Archive).fileName()))
        << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(target), atChange);
    EXPECT_TRUE(QFileInfo(full.Archive).isFile()) << "kept in the backup folder once fetched";
    EXPECT_EQ(Mode(full.Archive), 0600u);
    ASSERT_TRUE(QFile::remove(target));

    // Bytes changed at the destination, its size kept.
    ASSERT_TRUE(QFile::remove(full.Archive));
    QFile remote(There(full));
    ASSERT_TRUE(remote.open(QIODevice::ReadWrite));
    const QByteArray original = remote.readAll();
    QByteArray changed = original;
    for (qsizetype i = changed.size() / 2; i < changed.size() / 2 + 64; ++i)
        changed[i] = char(~changed[i]);
    remote.seek(0);
    remote.write(changed);
    remote.close();
    const TRun refused = Quillon({"RESTORE", "A", "--point", change.Minute(), "--to", target});
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains("SHA-256")) << refused.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(full.Archive));
    EXPECT_EQ(QDir(dir.file("archives/A")).entryList({"*.telechargement"}, QDir::Files), QStringList());

    ASSERT_TRUE(remote.open(QIODevice::WriteOnly | QIODevice::Truncate));
    remote.write(original);
    remote.close();
    // The points taken here are in no history: as POINT would have recorded the last one.
    IniWriteValues(ini, "A",
                   {{"LASTPOINT", QDateTime::currentDateTime().toString("dd/MM/yyyy HH:mm:ss")},
                    {"LASTPOINTRESULT", "0"}});
    const TRun drill = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(drill.exitCode, 0) << drill.output.toStdString();
    // The drill writes the metrics as any run does, whether the points are late included.
    QFile metrics(dir.file("quillon.prom"));
    ASSERT_TRUE(metrics.open(QIODevice::ReadOnly));
    const QByteArray written = metrics.readAll();
    EXPECT_TRUE(written.contains("quillon_drill_ok{dossier=\"A\"} 1\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("quillon_point_late{dossier=\"A\"} ")) << written.toStdString();
    EXPECT_TRUE(drill.output.contains(
        QString::fromUtf8("; point de restauration du %1 reconstruit et validé : dest:A/%2")
            .arg(change.Time.toString("dd/MM/yyyy HH:mm:ss"), QFileInfo(change.Archive).fileName())))
        << drill.output.toStdString();
    EXPECT_EQ(QDir(scratchRoot.file("exercice")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

// A change point whose full point is not the one it was taken against (here another full point put under its
// name): refused before anything is rebuilt, naming both archives; the live database and its service stay.
TEST_F(PointRestore, ABrokenChainIsRefused) {
    const TPoint full = TakePoint();
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 200");
    const TPoint change = TakePoint();
    // Without its full point here the next point starts a chain of its own.
    const QString aside = dir.file("aside.7z");
    ASSERT_TRUE(QFile::rename(full.Archive, aside));
    const TPoint other = TakePoint();
    ASSERT_EQ(other.Level, 0);
    ASSERT_TRUE(QFile::rename(other.Archive, full.Archive));
    ASSERT_TRUE(QFile::remove(There(other)));

    const fbtest::TRows live = fbtest::ReadRows(database);
    const QDateTime liveChanged = QFileInfo(database).lastModified();
    const qsizetype nightCalls = systemctl.Calls().size();
    const TRun r = Quillon({"RESTORE", "A", "--point", change.Minute()});
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_TRUE(
        r.output.contains(QString::fromUtf8("Chaîne des points de restauration rompue : ") + change.Archive +
                          QString::fromUtf8(" n'a pas été pris sur le point complet ") + full.Archive))
        << r.output.toStdString();
    EXPECT_EQ(QFileInfo(database).lastModified(), liveChanged);
    EXPECT_EQ(fbtest::ReadRows(database), live);
    EXPECT_EQ(systemctl.Calls().size(), nightCalls) << "nothing swapped, no service stopped";
    EXPECT_EQ(Leftovers(), QStringList());
}
