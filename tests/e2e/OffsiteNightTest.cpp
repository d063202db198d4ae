#include "ArchiveWriter.h"
#include "Dossiers.h"
#include "ProgramEnvironment.h"
#include "Programs.h"
#include "ReportServers.h"
#include "SftpServer.h"
#include "WaitUntil.h"

#include <QDirIterator>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

const QString ArchivePassword = QString::fromUtf8("Arch1ve-s3cret-ü");
const QString MailPassword = QStringLiteral("mail-pw-Q7");

// Reads a whole /proc file, empty when the process is gone or keeps it from us.
std::string ProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

// Samples the command line and environment of every process of the machine, as fast as it can, until it
// is destroyed: whether one held the secret, and which programs it saw.
class TProcessSampler {
public:
    explicit TProcessSampler(const QString& secret) : FSecret(secret.toStdString()) {
        FThread = std::thread([this] {
            while (!FStop)
                Sample();
        });
    }
    ~TProcessSampler() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    std::string Leak() const { return FLeak; }
    bool Saw(const std::string& program) const { return FSeen.count(program) > 0; }

private:
    void Sample() {
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return;
        while (const dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            const std::string dir = std::string("/proc/") + e->d_name;
            const std::string cmdline = ProcFile(dir + "/cmdline");
            const std::string program = cmdline.substr(0, cmdline.find('\0'));
            FSeen.insert(program.substr(program.rfind('/') + 1));
            for (const std::string& text : {cmdline, ProcFile(dir + "/environ")})
                if (text.find(FSecret) != std::string::npos)
                    FLeak = program;
        }
        ::closedir(proc);
    }

    std::string FSecret;
    std::atomic<bool> FStop{false};
    std::string FLeak;
    std::set<std::string> FSeen;
    std::thread FThread;
};

class OffsiteNight : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        ASSERT_TRUE(sftp.Error().isEmpty()) << sftp.Error().toStdString();
        ASSERT_TRUE(smtp.Error().isEmpty()) << smtp.Error().toStdString();
        dossiers.CreateA(ArchivePassword,
                         "[EXTERNE]\nDESTINATION=dest:<DOSSIER>\nRCLONE_CONFIG=" + sftp.ConfigFile() +
                             "\nGARDER=2\n[MAIL]\nURL=" + smtp.Url() +
                             "\nSTARTTLS=1\nUSER=quillon\nPASSWORD=" + MailPassword +
                             "\nFROM=quillon@srv1.example\nTO=dba@example.org\nENVOI=ERREUR\nCERTIFICAT=" +
                             smtp.Certificate() + "\n");
    }

    // One unattended night of the real program for dossier A, due again since its last attempt was
    // yesterday; returns its journal.
    QString Night() {
        if (!dossiers.Key("A", "LAST").isEmpty())
            IniWriteString(dossiers.ini, "A", "LAST",
                           QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODate));
        // The history counts in seconds: a night begun in the second the last copy ended would read as
        // copied whatever becomes of its own copy.
        QThread::msleep(1100);
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
        program.start(QUILLON_PROGRAM, {"AUTO"});
        EXPECT_TRUE(program.waitForStarted());
        QByteArray out;
        const bool recorded = WaitUntil(
            [&] {
                out += program.readAllStandardOutput();
                return QRegularExpression("(^|\n)A : -?\\d+ ").match(QString::fromUtf8(out)).hasMatch();
            },
            240000);
        EXPECT_TRUE(recorded) << out.toStdString();
        // Before noon it ends by itself; after, it waits for the next evening.
        if (program.state() == QProcess::Running)
            program.terminate();
        EXPECT_TRUE(program.waitForFinished(60000));
        return QString::fromUtf8(out + program.readAllStandardOutput());
    }

    std::pair<int, QString> Status() const {
        QProcess status;
        status.setProcessEnvironment(ProgramEnvironment(dossiers.dir.path()));
        status.start(QUILLON_PROGRAM, {"STATUS"});
        EXPECT_TRUE(status.waitForFinished(30000));
        return {status.exitCode(), QString::fromUtf8(status.readAllStandardOutput()).section('\n', 0, 0)};
    }

    QStringList Local() const {
        return QDir(dossiers.dir.file("archives/A")).entryList({"SAV_*.7z"}, QDir::Files, QDir::Name);
    }
    QStringList There() const { return QDir(sftp.Root() + "/A").entryList(QDir::Files, QDir::Name); }

    QString Metrics() const {
        QFile f(dossiers.dir.file("quillon.prom"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Every log, the settings copies and the metrics the nights left.
    QByteArray EverythingWritten() const {
        QByteArray all;
        QDirIterator it(dossiers.dir.path(), {"*.log", "*.prom"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    TestSftpServer sftp;
    TestSmtpServer smtp{"quillon", MailPassword};
    TDossiers dossiers;
};

} // namespace

// Three nights with an encrypted archive each and GARDER=2: the first copied whole, the second with the
// destination down (the database's result stays 0, STATUS warns, the report says why), the third catching
// up. The password never shows in a process's command line or environment, a log or a report.
TEST_F(OffsiteNight, EncryptedArchivesLeaveTheMachineAndCatchUp) {
    TProcessSampler sampler(ArchivePassword);
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night()).hasMatch());
    ASSERT_EQ(Local().size(), 1);
    const QString first = dossiers.dir.file("archives/A/" + Local()[0]);
    ASSERT_EQ(There(), Local());
    QFile local(first), copy(sftp.Root() + "/A/" + Local()[0]);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), local.readAll());
    EXPECT_FALSE(dossiers.Key("A", "LASTCOPIE").isEmpty());
    EXPECT_EQ(Status().first, 0) << Status().second.toStdString();
    EXPECT_TRUE(Metrics().contains("quillon_offsite_copy_ok{dossier=\"A\"} 1\n"));
    // Only once the database is online and the service restarted; the result line stays last.
    const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/A");
    QFile log(logs.filePath(logs.entryList({"*.log"}).value(0)));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    const qsizetype restarted = logText.indexOf("Restart du Service"),
                    copied = logText.indexOf("Copie externe");
    EXPECT_GT(restarted, 0);
    EXPECT_GT(copied, restarted);
    EXPECT_TRUE(logText.trimmed().section('\n', -1).contains(QString::fromUtf8(" - Résultat : 0 ")));

    // Without the password nothing is listed, not even the names; with it, the archive tests whole.
    QProcess list;
    list.start(QString::fromLatin1(quillon::platform::SevenZipProgramName()), {"l", first});
    list.closeWriteChannel();
    ASSERT_TRUE(list.waitForFinished(60000));
    EXPECT_NE(list.exitCode(), 0);
    EXPECT_FALSE(list.readAll().contains("VELMORA"));
    TArchiveWriter reader;
    reader.SetPassword(ArchivePassword);
    EXPECT_TRUE(reader.Test(first).Ok());

    sftp.Stop();
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night()).hasMatch());
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0");
    const auto [warned, warning] = Status();
    EXPECT_EQ(warned, 1);
    EXPECT_TRUE(warning.startsWith("QUILLON WARNING - archives absentes de la destination externe : A"))
        << warning.toStdString();
    EXPECT_TRUE(Metrics().contains("quillon_offsite_copy_ok{dossier=\"A\"} 0\n"));
    ASSERT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 1; }, 30000));
    const QString body = smtp.Messages()[0]["body"].toString();
    EXPECT_TRUE(
        QRegularExpression("\nA : copie externe en échec : [^\n]*connection refused").match(body).hasMatch())
        << body.toStdString();
    EXPECT_EQ(There().size(), 1);

    ASSERT_TRUE(sftp.Start()) << sftp.Error().toStdString();
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night()).hasMatch());
    ASSERT_EQ(Local().size(), 3);
    EXPECT_EQ(There(), Local().mid(1));
    EXPECT_EQ(Status().first, 0) << Status().second.toStdString();
    sampler.Stop();

    EXPECT_EQ(sampler.Leak(), "");
    EXPECT_TRUE(sampler.Saw("7zz"));
    EXPECT_TRUE(sampler.Saw("rclone"));
    QByteArray written = EverythingWritten();
    for (const QJsonObject& mail : smtp.Messages())
        written += mail["raw"].toString().toUtf8();
    EXPECT_FALSE(written.contains(ArchivePassword.toUtf8()));
    EXPECT_TRUE(written.contains("rclone : ")); // rclone's own words are in the logs
}

// Files another account put at the destination, named to be the newest archives: the dossier's own copies
// stay and the planted files are neither counted nor deleted. They are named as a WARNING in the journal,
// the attempt's log and the report, mailed though the night went well, and STATUS warns while the last copy
// finds them.
TEST_F(OffsiteNight, UnknownFilesAtTheDestinationAreTold) {
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night()).hasMatch());
    ASSERT_EQ(There(), Local());
    const QStringList planted{"SAV_29991230_200000000.7z", "SAV_29991231_200000000.7z"};
    for (const QString& name : planted)
        ASSERT_TRUE(QFile::copy(dossiers.dir.file("archives/A/" + Local()[0]), sftp.Root() + "/A/" + name));

    const QString night = Night();
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(night).hasMatch()) << night.toStdString();
    ASSERT_EQ(Local().size(), 2);
    EXPECT_EQ(There(), Local() + planted);
    const QString warning =
        QString::fromUtf8("WARNING fichiers inconnus à la destination externe, ni comptés ni supprimés : ") +
        planted.join(", ");
    EXPECT_TRUE(night.contains("A : " + warning)) << night.toStdString();
    const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/A");
    QFile log(logs.filePath(logs.entryList({"*.log"}, QDir::Files, QDir::Name).last()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("destination dest:A : " + warning));
    EXPECT_EQ(dossiers.Key("A", "LASTCOPIEINCONNUS"), planted.join(", "));
    const auto [warned, status] = Status();
    EXPECT_EQ(warned, 1);
    EXPECT_TRUE(status.startsWith(
        QString::fromUtf8("QUILLON WARNING - fichiers inconnus à la destination externe : A (2)")))
        << status.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return smtp.Messages().size() == 1; }, 30000));
    const QString body = smtp.Messages()[0]["body"].toString();
    EXPECT_TRUE(body.contains(QString::fromUtf8("\nA : copie externe effectuée, 1 archive(s) envoyée(s) ; ") +
                              warning))
        << body.toStdString();

    for (const QString& name : planted)
        ASSERT_TRUE(QFile::remove(sftp.Root() + "/A/" + name));
    EXPECT_TRUE(QRegularExpression("(^|\n)A : 0 ").match(Night()).hasMatch());
    EXPECT_EQ(dossiers.Key("A", "LASTCOPIEINCONNUS"), "");
    EXPECT_EQ(Status().first, 0) << Status().second.toStdString();
}
