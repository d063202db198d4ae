#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"
#include "ProgramEnvironment.h"
#include "SftpServer.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// The real program against dossiers of a settings file written by the test, their archives copied to an
// SFTP destination "dest:<DOSSIER>".
class DossierArchives : public ::testing::Test {
protected:
    struct TRun {
        int exitCode = -1;
        QString output;
    };

    void SetUp() override {
        REQUIRE_FIREBIRD();
        ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
    }
    // A folder as the server's files live on a server: the server's account writes it.
    QString DataBaseFolder(const QString& folder) {
        QDir().mkpath(dir.file(folder));
        QFile::setPermissions(dir.file(folder), QFileDevice::Permissions(0x7770));
        if (const passwd* server = ::getpwnam("firebird")) {
            EXPECT_EQ(
                ::chown(QFile::encodeName(dir.file(folder)).constData(), server->pw_uid, server->pw_gid), 0);
        }
        return dir.file(folder);
    }
    void Settings(const QString& dossiers) {
        ini = fbtest::UseSettings(dir.path(), "DEBUT=00:00\nFIN=00:00\nBACKUP_MAX=2\nBACKUP_DIR=" +
                                                  dir.file("archives/<DOSSIER>") + "\n");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(
            (dossiers + "[EXTERNE]\nDESTINATION=dest:<DOSSIER>\nRCLONE_CONFIG=" + sftp.ConfigFile() + "\n")
                .toUtf8());
    }
    QString Key(const QString& dossier, const QString& key) const {
        return TIniData::Load(ini).ReadString(dossier, key);
    }
    TRun Quillon(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(dir.path()));
        p.start(QUILLON_PROGRAM, arguments);
        if (!p.waitForStarted() || !p.waitForFinished(240000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    // One unattended night: every dossier due, the program stopped once each has its result line.
    QString Night(const QStringList& dossiers) {
        for (const QString& d : dossiers)
            IniWriteString(ini, d, "LAST", QString());
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(dir.path()));
        p.start(QUILLON_PROGRAM, {"AUTO"});
        EXPECT_TRUE(p.waitForStarted());
        QByteArray out;
        const bool done = WaitUntil(
            [&] {
                out += p.readAllStandardOutput();
                for (const QString& d : dossiers)
                    if (!QRegularExpression("(^|\n)" + d + " : -?\\d+ ")
                             .match(QString::fromUtf8(out))
                             .hasMatch())
                        return false;
                return true;
            },
            240000);
        EXPECT_TRUE(done) << out.toStdString();
        if (p.state() == QProcess::Running)
            p.terminate();
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(out + p.readAllStandardOutput());
    }
    static QStringList Names(const QString& folder) {
        return QDir(folder).entryList({"*.7z"}, QDir::Files, QDir::Name);
    }

    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    TestSftpServer sftp;
    QString ini;
};

} // namespace

// Two databases in folders of the same name share the backup folder and the destination: each dossier
// keeps its own two newest archives in both, the administrator is told once, and a restore of one never
// brings the other's database unasked.
TEST_F(DossierArchives, TwoDossiersSharingAFolderKeepTheirOwn) {
    const QString x = DataBaseFolder("a/data") + "/X.FDB", y = DataBaseFolder("b/data") + "/Y.FDB";
    fbtest::CreateDatabase(x, 50);
    fbtest::CreateDatabase(y, 70);
    const fbtest::TRows xRows = fbtest::ReadRows(x), yRows = fbtest::ReadRows(y);
    // A restore of the wrong one must show.
    ASSERT_NE(xRows.count, yRows.count);
    Settings("[X]\nIBFILE=" + x + "\n[Y]\nIBFILE=" + y + "\n");

    QString first;
    for (int night = 0; night < 3; ++night) {
        const QString out = Night({"X", "Y"});
        ASSERT_EQ(Key("X", "LASTRESULT"), "0") << out.toStdString();
        ASSERT_EQ(Key("Y", "LASTRESULT"), "0") << out.toStdString();
        if (night == 0)
            first = out;
    }
    const QString local = dir.file("archives/data");
    EXPECT_TRUE(first.contains(QString::fromUtf8("WARNING Les dossiers X et Y gardent leurs archives dans le "
                                                 "même répertoire ") +
                               local + "/"))
        << first.toStdString();
    EXPECT_TRUE(first.contains("WARNING Les dossiers X et Y copient leurs archives vers la même destination "
                               "dest:data"))
        << first.toStdString();

    const TRun listed = Quillon({"ARCHIVES", "X"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.output.count("ce dossier"), 2) << listed.output.toStdString();
    EXPECT_EQ(listed.output.count("autre base"), 2) << listed.output.toStdString();
    EXPECT_EQ(listed.output.count("(base " + y + ")"), 2) << listed.output.toStdString();
    // Here and at the destination, the two kept by BACKUP_MAX and GARDER; the other's are not counted.
    EXPECT_EQ(listed.output.count("gardée : nombre"), 4) << listed.output.toStdString();
    EXPECT_EQ(listed.output.count("non comptée"), 4) << listed.output.toStdString();
    // Each dossier's two newest, here and at the destination.
    QStringList ours, theirs;
    for (const QString& line : listed.output.split('\n'))
        if (const auto m = QRegularExpression("(SAV_\\d{8}_\\d{9}\\.7z)").match(line);
            m.hasMatch() && line.contains(local))
            (line.contains("ce dossier") ? ours : theirs) << m.captured(1);
    ASSERT_EQ(ours.size(), 2);
    EXPECT_TRUE(ours.contains(QFileInfo(Key("X", "LASTARCHIVE")).fileName()));
    EXPECT_TRUE(theirs.contains(QFileInfo(Key("Y", "LASTARCHIVE")).fileName()));
    QStringList both = ours + theirs;
    both.sort();
    EXPECT_EQ(Names(local), both);
    EXPECT_EQ(Names(sftp.Root() + "/data"), both);

    // The other's archive is refused, and says whose it is; the database stays as it was.
    fbtest::Execute(x, "DELETE FROM T WHERE ID > 10");
    const fbtest::TRows changed = fbtest::ReadRows(x);
    const TRun refused = Quillon({"RESTORE", "X", local + "/" + theirs.first()});
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains(y)) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains("--accepter-autre-source")) << refused.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(x), changed);
    // Asked for, into another file: the other database's rows.
    const QString drill = dir.file("a/data/drill.fdb");
    const TRun asked =
        Quillon({"RESTORE", "X", local + "/" + theirs.first(), "--to", drill, "--accepter-autre-source"});
    EXPECT_EQ(asked.exitCode, 0) << asked.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(drill), yRows);
    // Without an archive named: the dossier's own newest.
    const TRun own = Quillon({"RESTORE", "X"});
    EXPECT_EQ(own.exitCode, 0) << own.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(x), xRows);
}

// A dossier whose IBFILE is a symbolic link: the cycle, the copy, the listing and the restore all work on the
// file it leads to, and the link stays a link.
TEST_F(DossierArchives, LinkedDataBaseIsOneFileEverywhere) {
    const QString real = DataBaseFolder("real/data") + "/X.GDB";
    fbtest::CreateDatabase(real, 60);
    const fbtest::TRows rows = fbtest::ReadRows(real);
    QDir().mkpath(dir.file("links"));
    const QString link = dir.file("links/X.GDB");
    ASSERT_TRUE(QFile::link(real, link));
    Settings("[X]\nIBFILE=" + link + "\n");

    const QString out = Night({"X"});
    ASSERT_EQ(Key("X", "LASTRESULT"), "0") << out.toStdString();
    const QString archive = Key("X", "LASTARCHIVE");
    EXPECT_EQ(QFileInfo(archive).absolutePath(), dir.file("archives/data"));
    EXPECT_EQ(Names(sftp.Root() + "/data"), QStringList{QFileInfo(archive).fileName()});
    EXPECT_FALSE(Key("X", "LASTCOPIE").isEmpty());

    const TRun listed = Quillon({"ARCHIVES", "X"});
    EXPECT_TRUE(listed.output.contains(archive)) << listed.output.toStdString();
    EXPECT_TRUE(listed.output.contains("ce dossier")) << listed.output.toStdString();

    const QString drill = dir.file("real/data/drill.fdb");
    const TRun to = Quillon({"RESTORE", "X", "--to", drill});
    EXPECT_EQ(to.exitCode, 0) << to.output.toStdString();
    EXPECT_EQ(fbtest::ReadRows(drill), rows);

    fbtest::Execute(real, "DELETE FROM T WHERE ID > 10");
    const fbtest::TRows changed = fbtest::ReadRows(real);
    const TRun inPlace = Quillon({"RESTORE", "X"});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.output.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    EXPECT_EQ(fbtest::ReadRows(real), rows);
    EXPECT_EQ(QDir(dir.file("links")).entryList(QDir::Files | QDir::System), QStringList{"X.GDB"});
    const QStringList kept =
        QDir(dir.file("real/data")).entryList({"X_AVANT_RESTAURATION_*.GDB"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(fbtest::ReadRows(dir.file("real/data/" + kept.first())), changed);
}
