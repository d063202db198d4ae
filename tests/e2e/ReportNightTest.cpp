#include "Dossiers.h"
#include "ReportServers.h"
#include "RunningClock.h"
#include "TFrm_MainBackup.h"
#include "WaitUntil.h"

#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>

using quillon::platform::HandleStream;

namespace {

const QString MailPassword = QString::fromUtf8("mail-s3cr€t");

// A whole unattended morning with a real SMTP server and a real node exporter reading the metrics file.
class ReportNight : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        ASSERT_TRUE(smtp.Error().isEmpty()) << smtp.Error().toStdString();
        QDir(dossiers.dir.path()).mkpath("textfile");
        dossiers.Create("METRICS_FILE=" + dossiers.dir.file("textfile/quillon.prom") + "\n");
    }

    // The [MAIL] section, one backup directory for all dossiers as by default, and only the listed
    // dossiers kept.
    void Configure(const QString& envoi, const QStringList& keep) {
        QFile f(dossiers.ini);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        text.replace("/archives/<DOSSIER>", "/archives");
        for (const char* d : {"A", "B", "C"})
            if (!keep.contains(QLatin1String(d)))
                text.remove(QRegularExpression(QStringLiteral("\\[%1\\]\n[^\\[]*").arg(QLatin1String(d))));
        text += "[MAIL]\nURL=" + smtp.Url() + "\nSTARTTLS=1\nUSER=quillon\nPASSWORD=" + MailPassword +
                "\nFROM=quillon@srv1.example\nTO=dba@example.org\nENVOI=" + envoi +
                "\nCERTIFICAT=" + smtp.Certificate() + "\n";
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // The real window, unattended, off screen, at 10:00 today; returns once it closed by itself.
    void RunMorning() {
        TRunControl::TOptions options;
        options.SettingsPath = dossiers.ini;
        options.Formats = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
        Clock::setInstance(std::make_unique<TRunningClock>(QDateTime(QDate::currentDate(), QTime(10, 0))));
        options.StdStream = &pump;
        options.HostName = "srv1";
        TFrm_MainBackup window({"quillon", "AUTO"}, options);
        window.show();
        ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }, 240000)) << "the program did not close";
    }

    void TearDown() override { Clock::setInstance(nullptr); }

    // The archive size a metrics text gives for a dossier, -1 when none.
    static qint64 ArchiveBytes(const QString& metrics, const QString& dossier) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("quillon_last_archive_bytes\\{dossier=\"%1\"\\} (\\d+)\n").arg(dossier))
                .match(metrics);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    // Every file the night left beside the settings: logs, metrics.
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

    TDossiers dossiers;
    TestSmtpServer smtp{"quillon", MailPassword};
    TStdStream pump{HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1)};
};

} // namespace

// A, B failing, C: one mail at the end of the chain naming the three, B's log attached; the node exporter
// serves each result and each dossier's own archive, also after a restart; no password anywhere.
TEST_F(ReportNight, FailureNightIsMailedAndMeasured) {
    Configure("ERREUR", {"A", "B", "C"});
    RunMorning();

    const QList<QJsonObject> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 1);
    const QJsonObject mail = mails[0];
    EXPECT_EQ(mail["subject"].toString(), "Quillon srv1 : 1 erreur(s) sur 3 dossier(s)");
    EXPECT_EQ(mail["login"].toString(), "quillon");
    const QStringList lines = mail["body"].toString().split(QRegularExpression("\r?\n"));
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("A : 0 Traitement effectué correctement. | durée ")))
        << lines[2].toStdString();
    const QRegularExpression archiveLine("\\| archive (SAV_\\d{8}_\\d{9}\\.7z) \\(\\d+(,\\d)? [KM]?o\\) "
                                         "\\| service en marche$");
    const QString archiveA = archiveLine.match(lines[2]).captured(1);
    EXPECT_FALSE(archiveA.isEmpty()) << lines[2].toStdString();
    EXPECT_TRUE(
        lines[3].startsWith(QString::fromUtf8("B : 15 Erreur le Fichier .ib n'est pas présent. | durée ")));
    EXPECT_TRUE(lines[3].contains("| archive aucune |"));
    EXPECT_TRUE(lines[4].startsWith("C : 0 "));
    const QString archiveC = archiveLine.match(lines[4]).captured(1);
    EXPECT_FALSE(archiveC.isEmpty()) << lines[4].toStdString();
    EXPECT_NE(archiveA, archiveC);

    const QJsonArray attachments = mail["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QDir bLogs(QFileInfo(dossiers.ini).absolutePath() + "/logs/B");
    EXPECT_EQ(QStringList{attachments[0].toObject()["filename"].toString()}, bLogs.entryList({"*.log"}));
    // Every attempt's saved log ends with how it ended, B's too, though it stopped before its first step.
    for (const auto& [dossier, result] : {std::pair{"A", 0}, {"B", 15}, {"C", 0}}) {
        const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/" + dossier);
        const QStringList names = logs.entryList({"*.log"});
        ASSERT_EQ(names.size(), 1) << dossier;
        QFile log(logs.filePath(names[0]));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString last = QString::fromUtf8(log.readAll().trimmed().split('\n').last());
        EXPECT_TRUE(last.contains(QString::fromUtf8(" - Résultat : %1 ").arg(result))) << last.toStdString();
    }

    TestNodeExporter exporter(dossiers.dir.file("textfile"));
    ASSERT_TRUE(exporter.Error().isEmpty()) << exporter.Error().toStdString();
    const QString metrics = exporter.Metrics();
    for (const auto& [dossier, result] : {std::pair{"A", 0}, {"B", 15}, {"C", 0}})
        EXPECT_TRUE(metrics.contains(
            QStringLiteral("quillon_last_result{dossier=\"%1\"} %2\n").arg(dossier).arg(result)))
            << dossier << "\n"
            << metrics.toStdString();
    EXPECT_FALSE(metrics.contains("quillon_last_success_timestamp_seconds{dossier=\"B\"}"));
    // The databases differ in size, so do their archives in the shared directory.
    const QString archives = dossiers.dir.file("archives/");
    const qint64 bytesA = QFileInfo(archives + archiveA).size(),
                 bytesC = QFileInfo(archives + archiveC).size();
    ASSERT_NE(bytesA, bytesC);
    EXPECT_EQ(ArchiveBytes(metrics, "A"), bytesA);
    EXPECT_EQ(ArchiveBytes(metrics, "B"), -1);
    EXPECT_EQ(ArchiveBytes(metrics, "C"), bytesC);

    // Started again, the program knows each dossier's archive from the settings file.
    const QString prom = dossiers.dir.file("textfile/quillon.prom");
    ASSERT_TRUE(QFile::remove(prom));
    {
        TRunControl::TOptions options;
        options.SettingsPath = dossiers.ini;
        options.Formats = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
        options.StdStream = &pump;
        TFrm_MainBackup window({"quillon"}, options);
    }
    QFile restarted(prom);
    ASSERT_TRUE(restarted.open(QIODevice::ReadOnly));
    const QString restartedMetrics = QString::fromUtf8(restarted.readAll());
    EXPECT_EQ(ArchiveBytes(restartedMetrics, "A"), bytesA);
    EXPECT_EQ(ArchiveBytes(restartedMetrics, "B"), -1);
    EXPECT_EQ(ArchiveBytes(restartedMetrics, "C"), bytesC);

    const QByteArray written = EverythingWritten() + mail["raw"].toString().toUtf8();
    EXPECT_FALSE(written.contains(MailPassword.toUtf8()));
    EXPECT_FALSE(written.contains(fbtest::Password().toUtf8()));
}

// Nothing failed and only errors are mailed: no mail.
TEST_F(ReportNight, CleanNightIsNotMailedByDefault) {
    Configure("ERREUR", {"A"});
    RunMorning();
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0");
    EXPECT_TRUE(smtp.Messages().isEmpty());
}
