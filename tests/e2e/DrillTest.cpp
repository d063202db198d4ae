#include "ArchiveWriter.h"
#include "Dossiers.h"
#include "ProgramEnvironment.h"
#include "SftpServer.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QString ArchivePassword = QStringLiteral("Exerc1ce-s3cret");

// Dossier A of the real program, its archives encrypted and copied to an SFTP destination; drills go to a
// scratch folder of their own.
class Drill : public ::testing::Test {
protected:
    void Settings(bool destination, const QString& exercice) {
        QString sections;
        if (destination)
            sections += "[EXTERNE]\nDESTINATION=dest:<DOSSIER>\nRCLONE_CONFIG=" + sftp.ConfigFile() + "\n";
        sections += "[EXERCICE]\nDOSSIER_TRAVAIL=" + Scratch() + "\n" + exercice;
        dossiers.CreateA(ArchivePassword, sections);
    }
    void SetUp() override {
        REQUIRE_FIREBIRD();
        ASSERT_TRUE(QFile::setPermissions(scratchRoot.path(), QFileDevice::Permissions(0x7755)));
        ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    }

    // Under a folder only root may change, readable by all as /var/lib is: the databases' folder is the
    // server's to write, and no place for root's scratch files. Its folders are made by the drill, unless a
    // test makes them first.
    QString Scratch() const { return scratchRoot.file("essais/exercice"); }
    QString Live() const { return dossiers.dir.file("A/VELMORA.GDB"); }
    QStringList Leftovers() const {
        return QDir(Scratch()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    struct TRun {
        int exitCode = -1;
        QString output;
    };
    TRun Quillon(const QStringList& arguments, const char* program = QUILLON_PROGRAM) const {
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForFinished(240000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    // One unattended night of A; returns what it said.
    QString Night(const QString& until) {
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
        program.start(QUILLON_PROGRAM, {"AUTO"});
        EXPECT_TRUE(program.waitForStarted());
        QByteArray out;
        EXPECT_TRUE(WaitUntil(
            [&] {
                out += program.readAllStandardOutput();
                return QRegularExpression(until).match(QString::fromUtf8(out)).hasMatch();
            },
            240000))
            << out.toStdString();
        if (program.state() == QProcess::Running)
            program.terminate();
        EXPECT_TRUE(program.waitForFinished(60000));
        return QString::fromUtf8(out + program.readAllStandardOutput());
    }
    QString Metrics() const {
        QFile f(dossiers.dir.file("quillon.prom"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString Status() const { return Quillon({"STATUS"}).output.section('\n', 0, 0); }
    // The paused build's drill of A, started, and stopped at `pauseAt` ("point" or "point:ms") within four
    // minutes.
    bool StartPaused(QProcess& drill, const QString& pauseAt) const {
        drill.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path(), pauseAt));
        drill.setProcessChannelMode(QProcess::MergedChannels);
        drill.start(QUILLON_PAUSED_PROGRAM, {"EXERCICE", "A"});
        const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/A");
        const QByteArray line = "PAUSE " + pauseAt.section(':', 0, 0).toUtf8();
        return drill.waitForStarted() &&
               WaitUntil(
                   [&] {
                       for (const QString& name : logs.entryList({"*_exercice.log"}, QDir::Files)) {
                           QFile f(logs.filePath(name));
                           if (f.open(QIODevice::ReadOnly) && f.readAll().contains(line))
                               return true;
                       }
                       return false;
                   },
                   240000);
    }
    QString There() const {
        const QStringList names = QDir(sftp.Root() + "/A").entryList({"SAV_*.7z"}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : sftp.Root() + "/A/" + names.last();
    }

    TestSftpServer sftp;
    TDossiers dossiers;
    TempDir scratchRoot;
};

// The control file of the archive at the destination made to disagree with the backup it describes, the
// archive repacked under its name with the same password.
void FalsifyControl(const QString& archive) {
    const QString folder = QFileInfo(archive).absolutePath() + "/falsified";
    QDir().mkpath(folder);
    TArchiveWriter writer;
    writer.SetPassword(ArchivePassword);
    ASSERT_TRUE(writer.Extract(archive, {"SAV.GBK", "SAV_CONTROLE.txt"}, folder + "/").Ok());
    QFile control(folder + "/SAV_CONTROLE.txt");
    ASSERT_TRUE(control.open(QIODevice::ReadOnly));
    QByteArray text = control.readAll();
    control.close();
    const QRegularExpressionMatch m = QRegularExpression("TABLE=(\\d+) T\n").match(QString::fromUtf8(text));
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    text.replace(("TABLE=" + m.captured(1) + " T\n").toUtf8(),
                 ("TABLE=" + QString::number(m.captured(1).toInt() + 1) + " T\n").toUtf8());
    ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
    control.write(text);
    control.close();
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(writer.Write({folder + "/SAV.GBK", folder + "/SAV_CONTROLE.txt"}, archive).Ok());
    QDir(folder).removeRecursively();
}

// The archive's backup and control file packed again into `to`, with `password` (none: plain).
void Repack(const QString& from, const QString& to, const QString& password) {
    const TempDir unpacked;
    TArchiveWriter reader;
    reader.SetPassword(ArchivePassword);
    ASSERT_TRUE(reader.Extract(from, {"SAV.GBK", "SAV_CONTROLE.txt"}, unpacked.path()).Ok());
    TArchiveWriter writer;
    writer.SetPassword(password);
    ASSERT_TRUE(writer.Write({unpacked.file("SAV.GBK"), unpacked.file("SAV_CONTROLE.txt")}, to).Ok());
}

} // namespace

// From the destination: the newest archive the program stored there fetched, restored into a scratch
// database and checked, not a copy of it put there under a newer name; the live database and its service
// untouched, nothing left in the scratch folder. Then an archive whose control file does not match, one
// changed at the destination without a change of size (refused by its SHA-256 before 7-Zip reads it), and a
// drill killed during its restore: each fails naming its cause, STATUS warns, and the next start removes what
// the killed one left.
TEST_F(Drill, FromTheDestination) {
    Settings(true, "");
    ASSERT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night("(^|\n)A : -?\\d+ ")).hasMatch());
    const QString archive = There();
    ASSERT_FALSE(archive.isEmpty());
    const QString planted = sftp.Root() + "/A/SAV_29991231_200000000.7z";
    ASSERT_TRUE(QFile::copy(archive, planted));
    const QDateTime liveChanged = QFileInfo(Live()).lastModified();
    const int serviceCalls = int(dossiers.systemctl.Calls().size());

    const TRun ok = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(ok.exitCode, 0) << ok.output.toStdString();
    EXPECT_TRUE(ok.output.contains("dest:A")) << ok.output.toStdString();
    EXPECT_TRUE(ok.output.contains("Archive la plus récente à la destination dest:A : " +
                                   QFileInfo(archive).fileName()))
        << ok.output.toStdString();
    EXPECT_FALSE(ok.output.contains(QFileInfo(planted).fileName())) << ok.output.toStdString();
    EXPECT_TRUE(
        ok.output.contains(QString::fromUtf8("Exercice de restauration réussi depuis la destination")));
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "0");
    EXPECT_FALSE(dossiers.Key("A", "LASTEXERCICE").isEmpty());
    EXPECT_TRUE(Metrics().contains("quillon_drill_ok{dossier=\"A\"} 1\n")) << Metrics().toStdString();
    EXPECT_TRUE(Metrics().contains("quillon_last_drill_timestamp_seconds{dossier=\"A\"} "));
    EXPECT_TRUE(Status().startsWith("QUILLON OK")) << Status().toStdString();
    EXPECT_EQ(Leftovers(), QStringList());

    // A verification file that does not match: the table is named.
    const QByteArray original = [&] {
        QFile f(archive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    FalsifyControl(archive);
    // In the dossier's own folder as well: a copy changed only at the destination is no longer the dossier's.
    const QString local = dossiers.dir.file("archives/A/" + QFileInfo(archive).fileName());
    ASSERT_TRUE(QFile::remove(local) && QFile::copy(archive, local));
    const TRun mismatch = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(mismatch.exitCode, 1) << mismatch.output.toStdString();
    EXPECT_TRUE(mismatch.output.contains(QString::fromUtf8("Exercice de restauration en échec")));
    EXPECT_TRUE(mismatch.output.contains(QString::fromUtf8("Restauration non conforme : table T,")))
        << mismatch.output.toStdString();
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "1");
    EXPECT_TRUE(Metrics().contains("quillon_drill_ok{dossier=\"A\"} 0\n"));
    EXPECT_TRUE(Status().startsWith("QUILLON WARNING - exercice de restauration : A (en échec)"))
        << Status().toStdString();
    EXPECT_EQ(Leftovers(), QStringList());

    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
    }
    // Bytes overwritten at the destination.
    QByteArray damaged = original;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 4096 && i < damaged.size(); ++i)
        damaged[i] = char(~damaged[i]);
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
    }
    const TRun broken = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(broken.exitCode, 1) << broken.output.toStdString();
    EXPECT_TRUE(broken.output.contains(
        QString::fromUtf8("l'archive %1 de la destination dest:A a le nom et la taille de celle que le "
                          "programme a rangée, mais pas son contenu (SHA-256 différent)")
            .arg(QFileInfo(archive).fileName())))
        << broken.output.toStdString();
    EXPECT_TRUE(Status().startsWith("QUILLON WARNING")) << Status().toStdString();
    EXPECT_EQ(Leftovers(), QStringList());

    // Killed while the server restores: the scratch files stay until the next start.
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
    }
    QProcess killed;
    EXPECT_TRUE(StartPaused(killed, "restore-running"));
    Signal(killed, SIGKILL);
    killed.waitForFinished(30000);
    ASSERT_EQ(Leftovers().size(), 1) << Leftovers().join(' ').toStdString();
    EXPECT_TRUE(Leftovers().first().startsWith("quillon-exercice-A-"));
    const TRun recover = Quillon({"RECOVER"});
    EXPECT_EQ(recover.exitCode, 0) << recover.output.toStdString();
    EXPECT_TRUE(recover.output.contains(QString::fromUtf8("dossier de travail supprimé")))
        << recover.output.toStdString();
    EXPECT_EQ(Leftovers(), QStringList());

    EXPECT_EQ(QFileInfo(Live()).lastModified(), liveChanged);
    EXPECT_EQ(int(dossiers.systemctl.Calls().size()), serviceCalls);
    EXPECT_EQ(dossiers.systemctl.State("tavo-a"), "active");
}

// Without a destination, a good night whose last drill is older than JOURS drills the newest local archive
// and says so, in the journal and in the history. Its folder is there already, root's only, as the state
// folder is: the server is let through it.
TEST_F(Drill, AfterAGoodNightOnTheLocalArchive) {
    Settings(false, "JOURS=30\n");
    ASSERT_TRUE(QDir().mkpath(Scratch()));
    ASSERT_TRUE(QFile::setPermissions(Scratch(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner));
    const QString out = Night("(^|\n)A : Exercice de restauration ");
    EXPECT_TRUE(out.contains(QString::fromUtf8("A : Exercice de restauration réussi sur l'archive locale")))
        << out.toStdString();
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "0");
    EXPECT_EQ(Leftovers(), QStringList());
}

// A database that belongs to an account whose name the server keeps in lower case, written between double
// quotes in IB_USER as the night wants it: the drill's restore is that account's, as the night's is.
TEST_F(Drill, AQuotedAccountOwnsItsScratchDatabase) {
    Settings(false, "");
    const QString scratch = dossiers.dir.file("scratch.fdb");
    fbtest::CreateDatabase(scratch, 0);
    const fbtest::TTestUser owner(scratch, "DRILL", "GRANT CREATE DATABASE TO USER %1;", true);
    ASSERT_TRUE(QFile::remove(Live()));
    const fbtest::TIsql made = fbtest::CreateDatabaseAs(
        owner, Live(), "CREATE TABLE T (ID INTEGER);\nINSERT INTO T VALUES (1);\nCOMMIT;\n");
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    dossiers.Rewrite([&owner](QString& text) {
        text.replace("TAVOSERVICE=tavo-a\n", "TAVOSERVICE=tavo-a\nIB_USER=" + owner.Login() +
                                                 "\nIB_PASSWORD=" + owner.Password() + "\n");
    });

    const QString night = Night("(^|\n)A : ");
    ASSERT_EQ(dossiers.Key("A", "LASTRESULT"), "0") << night.toStdString();
    const TRun r = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("propriétaire " + owner.Name() + ".")) << r.output.toStdString();
    EXPECT_EQ(Leftovers(), QStringList());
}

// The server's account owns the scratch database's folder and may move into it a folder of root's that it can
// write (here root:firebird 0770, holding root's file): the drill's cleanup leaves it where it is and names
// it, in its output and its result, and so does the next start until it is taken out; then the rest goes.
TEST_F(Drill, WhatTheServersAccountMovesInIsLeft) {
    const passwd* server = ::getpwnam("firebird");
    if (!server)
        GTEST_SKIP() << "no account of the database server's own here";
    Settings(false, "");
    ASSERT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night("(^|\n)A : -?\\d+ ")).hasMatch());
    const QString old = dossiers.dir.file("old");
    ASSERT_TRUE(QDir().mkpath(old));
    ASSERT_EQ(::chown(QFile::encodeName(old).constData(), 0, server->pw_gid), 0);
    ASSERT_TRUE(QFile::setPermissions(old, QFileDevice::Permissions(0x7770)));
    {
        QFile f(old + "/VELMORA.OLD");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's own");
    }

    QProcess drill;
    ASSERT_TRUE(StartPaused(drill, "restore-running:20000"));
    ASSERT_EQ(Leftovers().size(), 1);
    const QString moved = Scratch() + "/" + Leftovers().first() + "/base/old";
    ASSERT_EQ(QProcess::execute("runuser", {"-u", "firebird", "--", "mv", old, moved}), 0);
    ASSERT_TRUE(drill.waitForFinished(240000));
    const QString output = QString::fromUtf8(drill.readAllStandardOutput());
    EXPECT_EQ(drill.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8("Exercice de restauration en échec")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(moved)) << output.toStdString();
    QFile kept(moved + "/VELMORA.OLD");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "root's folder moved in was removed";
    EXPECT_EQ(kept.readAll(), "root's own");
    kept.close();
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "1");

    const TRun again = Quillon({"RECOVER"});
    EXPECT_TRUE(again.output.contains(moved)) << again.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(moved + "/VELMORA.OLD"));
    ASSERT_TRUE(QFile::rename(moved, old));
    const TRun recover = Quillon({"RECOVER"});
    EXPECT_TRUE(recover.output.contains(QString::fromUtf8("dossier de travail supprimé")))
        << recover.output.toStdString();
    EXPECT_EQ(Leftovers(), QStringList());
    EXPECT_TRUE(QFileInfo::exists(old + "/VELMORA.OLD"));
}

// With BACKUP_PASSWORD set, an archive that is not encrypted was not made by the program: whoever may write
// the backup folder could have put it there, named to be the newest and naming the dossier's database in
// its control file. RESTORE and the drill refuse it and name it; the live database and its service stay.
TEST_F(Drill, APlainArchiveIsRefusedWhenArchivesAreEncrypted) {
    Settings(false, "");
    ASSERT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night("(^|\n)A : -?\\d+ ")).hasMatch());
    const QString plain = dossiers.dir.file("archives/A/SAV_29991231_200000000.7z");
    Repack(dossiers.Key("A", "LASTARCHIVE"), plain, {});
    const QDateTime liveChanged = QFileInfo(Live()).lastModified();
    const QString refused = QString::fromUtf8("L'archive %1 n'est pas chiffrée");

    const TRun restore = Quillon({"RESTORE", "A"});
    EXPECT_EQ(restore.exitCode, 1) << restore.output.toStdString();
    EXPECT_TRUE(restore.output.contains(refused.arg(plain))) << restore.output.toStdString();
    const TRun drill = Quillon({"EXERCICE", "A"});
    EXPECT_EQ(drill.exitCode, 1) << drill.output.toStdString();
    EXPECT_TRUE(drill.output.contains(refused.arg(plain))) << drill.output.toStdString();
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "1");

    EXPECT_EQ(QFileInfo(Live()).lastModified(), liveChanged);
    EXPECT_EQ(dossiers.systemctl.State("tavo-a"), "active");
    EXPECT_EQ(Leftovers(), QStringList());
}
