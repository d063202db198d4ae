#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"
#include "ProgramEnvironment.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Dossier A with a running service and a night behind it: one archive in archives/A.
class AfterANight : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        QDir(dir.path()).mkpath("A");
        QFile::setPermissions(dir.file("A"), QFileDevice::Permissions(0x7770));
        // As on a server: the databases' folder belongs to the server's user, who reads the backup.
        if (const passwd* server = ::getpwnam("firebird")) {
            ASSERT_EQ(::chown(QFile::encodeName(dir.file("A")).constData(), server->pw_uid, server->pw_gid),
                      0);
        }
        database = dir.file("A/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        fbtest::Execute(database, "CREATE DESCENDING INDEX T_AMOUNT_DESC ON T (AMOUNT)");
        fbtest::Execute(database, "CREATE VIEW V AS SELECT ID, AMOUNT FROM T WHERE AMOUNT > 10");
        before = fbtest::ReadRows(database);
        metadata = Metadata(database);
        ASSERT_FALSE(metadata.isEmpty());
        systemctl.AddUnit("tavo-a", "active");
        ini = fbtest::UseSettings(dir.path(), "DEBUT=00:00\nFIN=00:00\nBACKUP_DIR=" +
                                                  dir.file("archives/<DOSSIER>") + "\n" + ExtraGeneral());
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(("[A]\nIBFILE=" + database + "\nTAVOSERVICE=tavo-a\n").toUtf8());
        f.close();
        ASSERT_EQ(RunNight(), "0");
        archive = Key("LASTARCHIVE");
        ASSERT_TRUE(QFileInfo(archive).isFile());
    }

    virtual QString ExtraGeneral() const { return {}; }

    QProcessEnvironment Environment(const QString& pauseAt = {}) const {
        return ProgramEnvironment(dir.path(), pauseAt);
    }
    void Start(QProcess& p, const QStringList& arguments, const QString& pauseAt = {}) {
        p.setProcessEnvironment(Environment(pauseAt));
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
    QString RunNight() {
        QProcess p;
        Start(p, {"AUTO"});
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        const bool recorded =
            WaitUntil([&] { return !Key("LASTRESULT").isEmpty() && Key("LASTRESULT") != "-1"; }, 240000);
        p.terminate();
        p.waitForFinished(60000);
        return recorded ? Key("LASTRESULT") : QString("<not recorded>");
    }
    // `isql -x` without its first line, which names the file.
    static QString Metadata(const QString& path) {
        QProcess isql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_USER", "SYSDBA");
        env.insert("ISC_PASSWORD", fbtest::Password());
        isql.setProcessEnvironment(env);
        isql.start("isql-fb", {"-x", "localhost:" + path});
        if (!isql.waitForFinished(60000) || isql.exitCode() != 0)
            return {};
        QStringList lines = QString::fromUtf8(isql.readAllStandardOutput()).split('\n');
        lines.removeIf([](const QString& l) {
            return l.startsWith("/* CREATE DATABASE") || l.startsWith("CREATE DATABASE");
        });
        return lines.join('\n');
    }
    // Files under A but the database.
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
    // The paused build stopped at `stage` (the line it logs there ends the restore's log).
    bool PausedAt(const QString& stage) const {
        const QDir logs(dir.file("logs/A"));
        for (const QString& name : logs.entryList({"*_restauration.log"}, QDir::Files)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("PAUSE " + stage.toUtf8()))
                return true;
        }
        return false;
    }
    QString KeptFile() const {
        const QStringList kept =
            QDir(dir.file("A")).entryList({"VELMORA_AVANT_RESTAURATION_*.GDB"}, QDir::Files);
        return kept.size() == 1 ? dir.file("A/" + kept.first()) : QString();
    }
    // Reading the database through the server changes its time: `mtime` is taken again after the reads.
    void ExpectLiveUntouched(QDateTime& mtime) const {
        EXPECT_EQ(QFileInfo(database).lastModified(), mtime);
        EXPECT_EQ(fbtest::ReadRows(database), before);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_EQ(Leftovers(), QStringList());
        mtime = QFileInfo(database).lastModified();
    }

    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    QString ini;
    QString database;
    QString archive;
    fbtest::TRows before;
    QString metadata;
};

} // namespace

// The disk lost the database and the service is down: the last archive brings both back as they were.
TEST_F(AfterANight, RestoreAfterALoss) {
    ASSERT_TRUE(QFile::remove(database));
    systemctl.AddUnit("tavo-a", "inactive");

    const TRun listed = Quillon({"ARCHIVES", "A"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.output.contains(archive)) << listed.output.toStdString();
    EXPECT_TRUE(listed.output.contains("ce dossier")) << listed.output.toStdString();

    const TRun r = Quillon({"RESTORE", "A"});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("Restauration vérifiée")) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_EQ(Metadata(database), metadata);
    fbtest::ExpectConfigured(database);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_EQ(Leftovers(), QStringList());
    const QStringList logs = QDir(dir.file("logs/A")).entryList({"*_restauration.log"}, QDir::Files);
    EXPECT_EQ(logs.size(), 1);
}

// A night killed after its swap while its archive was made: RECOVER stores that archive and records it, so
// that the database lost the next morning comes back with that night's rows, not the night before's.
TEST_F(AfterANight, RestoreAfterARepairBringsTheRepairedNight) {
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 200");
    const fbtest::TRows tonight = fbtest::ReadRows(database);
    IniWriteString(ini, "A", "LAST", QString());
    {
        QProcess p;
        Start(p, {"AUTO"}, "compression");
        ASSERT_TRUE(WaitUntil(
            [&] {
                const QDir logs(dir.file("logs/A"));
                const QStringList names = logs.entryList({"*.log"}, QDir::Files, QDir::Name);
                QFile f(names.isEmpty() ? QString() : logs.filePath(names.last()));
                return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("PAUSE compression");
            },
            120000));
        Signal(p, SIGKILL);
        ASSERT_TRUE(p.waitForFinished(30000));
    }
    const TRun repaired = Quillon({"RECOVER"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output.toStdString();
    EXPECT_NE(Key("LASTARCHIVE"), archive);
    EXPECT_TRUE(QFileInfo(Key("LASTARCHIVE")).isFile());

    ASSERT_TRUE(QFile::remove(database));
    const TRun r = Quillon({"RESTORE", "A"});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(Key("LASTARCHIVE"))) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(database), tonight);
}

// A live database is replaced, never lost: it is kept beside, under a name the output gives.
TEST_F(AfterANight, TheReplacedDatabaseIsKept) {
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 100");
    const fbtest::TRows changed = fbtest::ReadRows(database);
    // The administrator's choice of who may read it, not the server's default.
    ASSERT_TRUE(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    const TRun r = Quillon({"RESTORE", "A", archive});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QString kept = KeptFile();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(r.output.contains(kept)) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_TRUE(fbtest::ReadHeader(kept).shutdown) << "shut down before it was moved";
    EXPECT_EQ(fbtest::ReadRows(kept), changed);
    EXPECT_EQ(QFileInfo(database).permissions(), QFileInfo(kept).permissions());
    EXPECT_EQ(QFileInfo(database).ownerId(), QFileInfo(kept).ownerId());
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
}

// A database of another account is refused with 20, as the night refuses it: the restore would hand it to
// the login's account. Neither the database nor its service is touched, and no work file is left.
TEST_F(AfterANight, ADatabaseOfAnotherAccountIsRefused) {
    const QString scratch = dir.file("scratch.fdb");
    fbtest::CreateDatabase(scratch, 0);
    const fbtest::TTestUser owner(scratch, "APP", "GRANT CREATE DATABASE TO USER %1;");
    ASSERT_TRUE(QFile::remove(database));
    const fbtest::TIsql made =
        fbtest::CreateDatabaseAs(owner, database,
                                 "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), AMOUNT NUMERIC(12, 2));\n"
                                 "INSERT INTO T VALUES (7, 'theirs', 1.5);\nCOMMIT;\n");
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    const fbtest::TRows theirs = fbtest::ReadRows(database);
    const TRun r = Quillon({"RESTORE", "A", archive});
    EXPECT_EQ(r.exitCode, 20) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8("La base appartient à %1").arg(owner.Name())) &&
                r.output.contains("IB_USER=" + owner.Name()))
        << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(database), theirs);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    EXPECT_EQ(KeptFile(), QString());
    EXPECT_EQ(Leftovers(), QStringList());
}

// The database lost from a folder that belongs to root, as on many servers: the server reads the extracted
// backup as its own account, and the database comes back owned as the server's files are. The work folder,
// where the journal lives, stays root's.
TEST_F(AfterANight, RestoreAfterALossInAFolderOfRoot) {
    const passwd* server = ::getpwnam("firebird");
    if (!server)
        GTEST_SKIP() << "no account of the database server's own here";
    const uid_t serverUid = server->pw_uid;
    const gid_t serverGid = server->pw_gid;
    struct TCase {
        const char* name;
        mode_t mode;
        gid_t group;
    };
    for (const TCase& c : {TCase{"root 0777", 0777, 0}, TCase{"root:firebird 0775", 0775, serverGid}}) {
        SCOPED_TRACE(c.name);
        const QByteArray folder = QFile::encodeName(dir.file("A"));
        ASSERT_EQ(::chown(folder.constData(), 0, c.group), 0);
        ASSERT_EQ(::chmod(folder.constData(), c.mode), 0);
        ASSERT_TRUE(QFile::remove(database));
        systemctl.AddUnit("tavo-a", "inactive");

        const TRun r = Quillon({"RESTORE", "A"});
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
        EXPECT_EQ(fbtest::ReadRows(database), before);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(QFileInfo(database).ownerId(), serverUid);
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        EXPECT_EQ(Leftovers(), QStringList());
        struct stat work {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file("A/backup")).constData(), &work), 0);
        EXPECT_EQ(work.st_uid, 0u);
        EXPECT_EQ(work.st_mode & 0022, 0u) << "no other account may write the journal's folder";
    }
}

// The database server's account writes the database's folder: a link it puts in place of the work folder or
// of the restored file is never followed by root, and a work folder it owns is taken back only while empty.
// The live database stays as it was.
TEST_F(AfterANight, WhatTheServersAccountPutsThereIsNotFollowed) {
    const passwd* server = ::getpwnam("firebird");
    if (!server)
        GTEST_SKIP() << "no account of the database server's own here";
    const uid_t serverUid = server->pw_uid;
    const gid_t serverGid = server->pw_gid;
    QDateTime mtime = QFileInfo(database).lastModified();
    // Root's own, as /etc and /etc/shadow are.
    ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
    const QByteArray elsewhere = QFile::encodeName(dir.file("elsewhere"));
    ASSERT_EQ(::chmod(elsewhere.constData(), 0755), 0);
    const QString secret = dir.file("elsewhere/secret");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const auto rootsOwn = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(elsewhere.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(QDir(dir.file("elsewhere")).entryList(QDir::Files), QStringList{"secret"});
        EXPECT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    };
    const QString work = dir.file("A/backup");
    const QByteArray workName = QFile::encodeName(work);
    const QString drill = dir.file("A/drill.fdb");

    // The work folder renamed away and a link to root's folder put in its place.
    ASSERT_TRUE(QDir(work).removeRecursively());
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), work));
    TRun r = Quillon({"RESTORE", "A", "--to", drill});
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("est un lien symbolique")) << r.output.toStdString();
    rootsOwn();
    ASSERT_TRUE(QFile::remove(work));

    // A work folder of the server's account: taken back, and kept only while it holds nothing.
    ASSERT_TRUE(QDir().mkdir(work));
    ASSERT_EQ(::chown(workName.constData(), serverUid, serverGid), 0);
    {
        QFile planted(work + "/SAV.GBK");
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    }
    r = Quillon({"RESTORE", "A", "--to", drill});
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromUtf8("appartenait à firebird"))) << r.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(drill));
    ASSERT_TRUE(QFile::remove(work + "/SAV.GBK"));
    ASSERT_EQ(::chown(workName.constData(), serverUid, serverGid), 0);
    r = Quillon({"RESTORE", "A", "--to", drill});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(workName.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_TRUE(QFile::remove(drill));

    // The restored file replaced by a link once verified: never given the original's owner, never swapped in.
    {
        QProcess p;
        Start(p, {"RESTORE", "A"}, "restore-done:4000");
        ASSERT_TRUE(WaitUntil([&] { return PausedAt("restore-done"); }, 120000));
        const QString restored = dir.file("A/VELMORA.NEW");
        ASSERT_TRUE(QFile::rename(restored, restored + ".x"));
        ASSERT_TRUE(QFile::link(secret, restored));
        ASSERT_TRUE(p.waitForFinished(240000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains("n'est plus un fichier ordinaire")) << output.toStdString();
        ASSERT_TRUE(QFile::remove(restored + ".x"));
    }
    rootsOwn();
    EXPECT_TRUE(KeptFile().isEmpty());
    ExpectLiveUntouched(mtime);
}

// The monthly drill: a new file with every row; the live database is not even opened for writing.
TEST_F(AfterANight, RestoreToAnotherFile) {
    QDateTime mtime = QFileInfo(database).lastModified();
    const QString drill = dir.file("A/drill.fdb");
    const TRun r = Quillon({"RESTORE", "A", "--to", drill});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(drill), before);
    EXPECT_FALSE(fbtest::ReadHeader(drill).shutdown);
    EXPECT_EQ(QFileInfo(database).lastModified(), mtime);
    ASSERT_TRUE(QFile::remove(drill));
    ExpectLiveUntouched(mtime);

    const TRun again = Quillon({"RESTORE", "A", "--to", database});
    EXPECT_EQ(again.exitCode, 1) << "an existing file is never the target";
    ExpectLiveUntouched(mtime);
}

// Whoever may write the target's folder could put its own file at the target's name and be handed the
// backup: only a folder that root and the server's account alone write, or a sticky shared one, is taken.
TEST_F(AfterANight, RestoreToAFolderOthersWriteIsRefused) {
    if (!::getpwnam("nobody"))
        GTEST_SKIP() << "needs an account \"nobody\"";
    QDateTime mtime = QFileInfo(database).lastModified();
    struct TCase {
        QString folder;
        QStringList make; // run as root, or as nobody through runuser
        bool taken;
    };
    const QString nobodys = dir.file("nobodys"), open = dir.file("open"), shared = dir.file("shared");
    for (const TCase& c :
         {TCase{nobodys, {"runuser", "-u", "nobody", "--", "mkdir", "-m", "0777", nobodys}, false},
          TCase{open, {"mkdir", "-m", "0777", open}, false},
          TCase{shared, {"mkdir", "-m", "1777", shared}, true}}) {
        SCOPED_TRACE(c.folder.toStdString());
        ASSERT_EQ(QProcess::execute(c.make.first(), c.make.mid(1)), 0);
        const QString target = c.folder + "/drill.fdb";
        const TRun r = Quillon({"RESTORE", "A", "--to", target});
        if (c.taken) {
            EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
            EXPECT_EQ(fbtest::ReadRows(target), before);
            ASSERT_TRUE(QFile::remove(target));
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
            EXPECT_TRUE(r.output.contains(c.folder + " ")) << r.output.toStdString();
            EXPECT_EQ(QDir(c.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList());
        }
        ExpectLiveUntouched(mtime);
    }
}

// An archive that cannot vouch for its backup changes nothing.
TEST_F(AfterANight, ArchivesThatFailChangeNothing) {
    QDateTime mtime = QFileInfo(database).lastModified();
    // Bytes overwritten in the middle.
    const QString damaged = dir.file("damaged.7z");
    ASSERT_TRUE(QFile::copy(archive, damaged));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 2);
        f.write(QByteArray(64, '\x5a'));
    }
    const TRun r = Quillon({"RESTORE", "A", damaged});
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("abîmée")) << r.output.toStdString();
    ExpectLiveUntouched(mtime);

    // A control file that says one row more than the backup holds.
    QTemporaryDir unpacked;
    QProcess x;
    x.start("7zz", {"x", "-o" + unpacked.path(), "--", archive});
    ASSERT_TRUE(x.waitForFinished(60000));
    ASSERT_EQ(x.exitCode(), 0);
    QFile control(unpacked.path() + "/SAV_CONTROLE.txt");
    ASSERT_TRUE(control.open(QIODevice::ReadOnly));
    QByteArray text = control.readAll();
    control.close();
    ASSERT_TRUE(text.contains("TABLE=300 T\n")) << text.toStdString();
    text.replace("TABLE=300 T\n", "TABLE=301 T\n");
    ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
    control.write(text);
    control.close();
    const QString edited = dir.file("edited.7z");
    QProcess a;
    a.setWorkingDirectory(unpacked.path());
    a.start("7zz", {"a", "-t7z", "--", edited, "SAV.GBK", "SAV_CONTROLE.txt"});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_EQ(a.exitCode(), 0);
    const TRun e = Quillon({"RESTORE", "A", edited});
    EXPECT_EQ(e.exitCode, 1) << e.output.toStdString();
    EXPECT_TRUE(e.output.contains("table T")) << e.output.toStdString();
    ExpectLiveUntouched(mtime);

    // Made before archives carried a control: restored with a warning.
    const QString older = dir.file("older.7z");
    QProcess o;
    o.setWorkingDirectory(unpacked.path());
    o.start("7zz", {"a", "-t7z", "--", older, "SAV.GBK"});
    ASSERT_TRUE(o.waitForFinished(60000));
    const TRun w = Quillon({"RESTORE", "A", older, "--to", dir.file("A/older.fdb")});
    EXPECT_EQ(w.exitCode, 0) << w.output.toStdString();
    EXPECT_TRUE(w.output.contains("WARNING")) << w.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(dir.file("A/older.fdb")), before);
}

TEST_F(AfterANight, UsageErrors) {
    for (const QStringList& args :
         {QStringList{"RESTORE"}, QStringList{"RESTORE", "NOPE"}, QStringList{"RESTORE", "A", "--to"},
          QStringList{"RESTORE", "A", "x", "y"}, QStringList{"ARCHIVES"}})
        EXPECT_EQ(Quillon(args).exitCode, 2) << args.join(' ').toStdString();
}

namespace {

struct TRestoreKill {
    const char* stage;
    bool swapped; // the restored database took the path: the replaced one is kept
};

void PrintTo(const TRestoreKill& k, std::ostream* os) {
    *os << k.stage;
}

class KilledRestore : public AfterANight, public ::testing::WithParamInterface<TRestoreKill> {};

} // namespace

// RESTORE killed outright; RECOVER leaves a database at the path, online, and the service running.
TEST_P(KilledRestore, IsRepairedByRecover) {
    const TRestoreKill& k = GetParam();
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 100");
    const fbtest::TRows live = fbtest::ReadRows(database);
    {
        QProcess p;
        Start(p, {"RESTORE", "A"}, k.stage);
        ASSERT_TRUE(WaitUntil([&] { return PausedAt(k.stage); }, 120000)) << "never reached " << k.stage;
        Signal(p, SIGKILL);
        ASSERT_TRUE(p.waitForFinished(30000));
    }
    const TRun r = Quillon({"RECOVER"});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(database), k.swapped ? before : live);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(systemctl.State("tavo-a"), "active");
    const QString kept = KeptFile();
    EXPECT_EQ(!kept.isEmpty(), k.swapped);
    if (k.swapped) {
        EXPECT_EQ(fbtest::ReadRows(kept), live);
    }
    QStringList left = Leftovers();
    left.removeAll(kept);
    EXPECT_EQ(left, QStringList());
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledRestore,
                         ::testing::Values(TRestoreKill{"restore-running", false},
                                           TRestoreKill{"moved-to-old", false},
                                           TRestoreKill{"committed", true}),
                         [](const auto& info) {
                             QString name = info.param.stage;
                             return name.remove('-').toStdString();
                         });

// A closed terminal (SIGHUP) at any step of RESTORE, the swap included: the restore goes to its end, the
// restored database online, the replaced one kept, the service running.
TEST_F(AfterANight, SignalledRestoreFinishesWhatItStarted) {
    for (const QString stage :
         {"started", "restore-running", "restore-done", "shutdown", "moved-to-old", "committed"}) {
        SCOPED_TRACE(stage.toStdString());
        fbtest::Execute(database, "DELETE FROM T WHERE ID > 100");
        const fbtest::TRows live = fbtest::ReadRows(database);
        QProcess p;
        Start(p, {"RESTORE", "A"}, stage + ":3000");
        ASSERT_TRUE(WaitUntil([&] { return PausedAt(stage); }, 120000)) << "never reached";
        Signal(p, SIGHUP);
        ASSERT_TRUE(p.waitForFinished(240000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromUtf8("arrêt demandé"))) << output.toStdString();
        EXPECT_EQ(fbtest::ReadRows(database), before);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(systemctl.State("tavo-a"), "active");
        const QString kept = KeptFile();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(fbtest::ReadRows(kept), live);
        QStringList left = Leftovers();
        left.removeAll(kept);
        EXPECT_EQ(left, QStringList());
        ASSERT_TRUE(QFile::remove(kept));
        QDir(dir.file("logs/A")).removeRecursively(); // the next pause is read in the next log only
    }
}

namespace {

class AfterAnEncryptedNight : public AfterANight {
protected:
    QString ExtraGeneral() const override { return "BACKUP_PASSWORD=s3cret du soir"; }
};

} // namespace

// The password of the settings opens the archive; another one is refused with a line that says so.
TEST_F(AfterAnEncryptedNight, RestoresWithThePasswordOfTheSettings) {
    const TRun r = Quillon({"RESTORE", "A", "--to", dir.file("A/drill.fdb")});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("Restauration vérifiée")) << r.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(dir.file("A/drill.fdb")), before);

    IniWriteString(ini, "GENERAL", "BACKUP_PASSWORD", "autre chose");
    const TRun wrong = Quillon({"RESTORE", "A", "--to", dir.file("A/drill2.fdb")});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.output.toStdString();
    EXPECT_TRUE(wrong.output.contains("mot de passe (BACKUP_PASSWORD)")) << wrong.output.toStdString();
    EXPECT_FALSE(wrong.output.contains("autre chose")) << "a password is never shown";
    EXPECT_FALSE(QFileInfo::exists(dir.file("A/drill2.fdb")));
}
