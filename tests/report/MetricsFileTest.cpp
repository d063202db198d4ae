/*
 * Checks the metrics text built from dossier records and the way it reaches the disk. MetricsText
 * turns the records into families, each with its HELP and TYPE lines and one sample per dossier
 * that has a value; WriteMetricsFile then puts the bytes in place. The text tests compare exact
 * output, and one of them holds the alert rules against the families written. The last test needs
 * root, because it plays the collector's account against the writer.
 */
#include "MetricsFile.h"

#include "TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(MetricsFile, FamiliesLabelsAndAbsentValues) {
    TDossierMetrics done{"A",    QDateTime::fromSecsSinceEpoch(1800000000),
                         0,      QDateTime::fromSecsSinceEpoch(1800000754),
                         754.25, 3456789};
    TDossierMetrics never;
    never.Dossier = "Le \"grand\" C:\\base\nbis";
    const QString text = QString::fromUtf8(MetricsText({done, never}));
    // The whole text is compared, so the order of the families counts too. Times and sizes are
    // written as whole numbers, the duration with three decimals: 754.25 becomes 754.250.
    const QString expected =
        "# HELP quillon_last_attempt_timestamp_seconds Start of the last attempt, Unix time.\n"
        "# TYPE quillon_last_attempt_timestamp_seconds gauge\n"
        "quillon_last_attempt_timestamp_seconds{dossier=\"A\"} 1800000000\n"
        "# HELP quillon_last_result Result code of the last finished attempt: 0 success, -1 "
        "none yet.\n"
        "# TYPE quillon_last_result gauge\n"
        "quillon_last_result{dossier=\"A\"} 0\n"
        "quillon_last_result{dossier=\"Le \\\"grand\\\" C:\\\\base\\nbis\"} -1\n"
        "# HELP quillon_last_success_timestamp_seconds End of the last successful attempt, "
        "Unix time.\n"
        "# TYPE quillon_last_success_timestamp_seconds gauge\n"
        "quillon_last_success_timestamp_seconds{dossier=\"A\"} 1800000754\n"
        "# HELP quillon_last_duration_seconds Duration of the last attempt.\n"
        "# TYPE quillon_last_duration_seconds gauge\n"
        "quillon_last_duration_seconds{dossier=\"A\"} 754.250\n"
        "# HELP quillon_last_archive_bytes Size of the newest backup archive.\n"
        "# TYPE quillon_last_archive_bytes gauge\n"
        "quillon_last_archive_bytes{dossier=\"A\"} 3456789\n";
    EXPECT_EQ(text, expected);
}

// The off-site families appear with a destination only: a dossier whose copy failed reads 0 and keeps the
// time of its last complete copy; one never attempted has no sample.
TEST(MetricsFile, OffsiteCopyFamilies) {
    TDossierMetrics plain;
    plain.Dossier = "A";
    // The word would also show in a HELP or TYPE line, so this rules out an empty family as well
    // as a sample.
    EXPECT_FALSE(QString::fromUtf8(MetricsText({plain})).contains("offsite"));

    // All three start from a record with no copy fields set; C keeps them unset and stands for the
    // dossier never attempted.
    TDossierMetrics copied = plain, failed = plain, never = plain;
    copied.OffsiteCopyOk = true;
    copied.LastOffsiteCopy = QDateTime::fromSecsSinceEpoch(1800000900);
    failed.Dossier = "B";
    failed.OffsiteCopyOk = false;
    failed.LastOffsiteCopy = QDateTime::fromSecsSinceEpoch(1799900000);
    never.Dossier = "C";
    const QString text = QString::fromUtf8(MetricsText({copied, failed, never}));
    // The "# HELP" straight after B's sample shows that C got none in this family.
    EXPECT_TRUE(text.contains("# TYPE quillon_offsite_copy_ok gauge\n"
                              "quillon_offsite_copy_ok{dossier=\"A\"} 1\n"
                              "quillon_offsite_copy_ok{dossier=\"B\"} 0\n# HELP"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("# TYPE quillon_last_offsite_copy_timestamp_seconds gauge\n"
                              "quillon_last_offsite_copy_timestamp_seconds{dossier=\"A\"} 1800000900\n"
                              "quillon_last_offsite_copy_timestamp_seconds{dossier=\"B\"} 1799900000\n"))
        << text.toStdString();
}

// Replaced whole, readable by the collector's user, nothing left beside it.
TEST(MetricsFile, ReplacedInOneStepAndReadableByAll) {
    TempDir dir;
    const QString path = dir.file("quillon.prom");
    QString error;
    ASSERT_TRUE(WriteMetricsFile(path, "first\n", error)) << error.toStdString();
    ASSERT_TRUE(WriteMetricsFile(path, "second\n", error)) << error.toStdString();
    EXPECT_EQ(dir.read("quillon.prom"), "second\n");
    // Qt's permission flags take one hexadecimal digit per class, so 0x0644 reads like octal 0644.
    // The mask drops the separate owner digit, 0x7000.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::Permissions(0x0644));
    // Hidden files are listed too, so a temporary file left under a dotted name would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"quillon.prom"});

    // A missing folder is an error with a reason; it is not created on the way.
    EXPECT_FALSE(WriteMetricsFile(dir.file("missing/quillon.prom"), "x", error));
    EXPECT_FALSE(error.isEmpty());
}

// An alert on a metric the program does not write never fires: every name the shipped rules use is a family
// written for a dossier that has everything, the restore drill's and the restore points' included.
TEST(MetricsFile, AlertRulesWatchTheWrittenFamilies) {
    QFile rules(QStringLiteral(QUILLON_ALERT_RULES));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly)) << QUILLON_ALERT_RULES;
    QSet<QString> used;
    const QString text = QString::fromUtf8(rules.readAll());
    // Takes each metric name wherever it stands in the rules, comments included; the set folds
    // repeats.
    for (const QRegularExpressionMatch& m : QRegularExpression("\\bquillon_[a-z_]+").globalMatch(text))
        used.insert(m.captured());

    // Each optional value is filled in, because a family without a sample is not written and its
    // name would then seem unknown. False is a value like another: DrillOk = false still gives a
    // sample of 0.
    TDossierMetrics full{"A",    QDateTime::fromSecsSinceEpoch(1800000000),
                         6,      QDateTime::fromSecsSinceEpoch(1799000000),
                         754.25, 3456789};
    full.OffsiteCopyOk = false;
    full.LastOffsiteCopy = QDateTime::fromSecsSinceEpoch(1799000900);
    full.DrillOk = false;
    full.LastDrill = QDateTime::fromSecsSinceEpoch(1799001000);
    full.LastPoint = QDateTime::fromSecsSinceEpoch(1799002000);
    full.PointOk = true;
    full.PointLate = false;
    QSet<QString> written;
    // Each family has one TYPE line, whose second word after the # is its name.
    for (const QRegularExpressionMatch& m :
         QRegularExpression("^# TYPE (\\S+) ", QRegularExpression::MultilineOption)
             .globalMatch(QString::fromUtf8(MetricsText({full}))))
        written.insert(m.captured(1));

    // What remains is used by a rule but not written. The reverse is allowed: a family needs no
    // rule.
    EXPECT_EQ(used - written, QSet<QString>());
    const QString text2 = QString::fromUtf8(MetricsText({full}));
    EXPECT_TRUE(text2.contains("quillon_drill_ok{dossier=\"A\"} 0\n")) << text2.toStdString();
    EXPECT_TRUE(text2.contains("quillon_last_drill_timestamp_seconds{dossier=\"A\"} 1799001000\n"));
    EXPECT_TRUE(written.contains("quillon_last_result")) << "the families were not read";
}

// The collector's folder is its account's: a link it put where the file goes is replaced by root's own
// file, and what it led to (a file only root may read) is neither truncated nor opened to all; so is a
// file of that account. The mode is the file's own, whatever the umask.
TEST(MetricsFile, CollectorsLinkReplacedNeverFollowed) {
    const passwd* other = ::getpwnam("nobody");
    // Giving a folder to another account and running commands as that account both take root.
    if (::geteuid() != 0 || !other)
        GTEST_SKIP() << "needs root and an account \"nobody\"";
    TempDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // The other account has to pass through this folder to reach its own, exporter, while the 0600
    // on the secret still keeps it from reading that file.
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
    const QString secret = dir.write("secret", "root only\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("exporter"));
    ASSERT_EQ(::chown(QFile::encodeName(dir.file("exporter")).constData(), other->pw_uid, other->pw_gid), 0);
    const QString path = dir.file("exporter/quillon.prom");
    // Runs the command as the collector's account, so that what it creates belongs to that
    // account; returns the exit code, 0 on success.
    const auto asNobody = [](const QStringList& command) {
        return QProcess::execute("runuser", QStringList{"-u", "nobody", "--"} + command);
    };

    for (const char* placed : {"link", "their file"}) {
        // Clears the file left by the round before. On the first round there is nothing to remove,
        // and the result is not looked at.
        QFile::remove(path);
        if (QByteArray(placed) == "link")
            ASSERT_EQ(asNobody({"ln", "-s", secret, path}), 0);
        else
            ASSERT_EQ(asNobody({"sh", "-c", "umask 0; echo theirs > \"$1\"", "-", path}), 0);
        // Under this umask a file created with 0644 would end up 0600, so finding 0644 below shows
        // that the mode was set explicitly. The old umask is put back before the ASSERT, which
        // leaves the function on failure and would otherwise leave 077 to the rest of the process.
        const mode_t umask = ::umask(077);
        QString error;
        const bool written = WriteMetricsFile(path, "quillon_last_result 0\n", error);
        ::umask(umask);
        ASSERT_TRUE(written) << placed << ": " << error.toStdString();

        struct stat st {};
        // lstat looks at the entry itself; stat would follow a link that survived and report on
        // the secret.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << placed;
        EXPECT_EQ(st.st_uid, 0u) << placed;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << placed;
        EXPECT_EQ(dir.read("exporter/quillon.prom"), "quillon_last_result 0\n") << placed;
        // Neither the mode nor the content of the link's target may have changed.
        ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << placed;
        EXPECT_EQ(dir.read("secret"), "root only\n") << placed;
    }
    // QDir::System also lists broken links, which the other filters would pass over.
    EXPECT_EQ(QDir(dir.file("exporter")).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"quillon.prom"});
}
