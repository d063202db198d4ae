#include "MetricsFile.h"

#include "TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(MetricsFile, FamiliesLabelsAndAbsentValues) {
    TDossierMetrics done{"A",    QDateTime::fromSecsSinceEpoch(1800000000),
                         0,      QDateTime::fromSecsSinceEpoch(1800000754),
                         754.25, 3456789};
    TDossierMetrics never;
    never.Dossier = "Le \"grand\" C:\\base\nbis";
    const QString text = QString::fromUtf8(MetricsText({done, never}));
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

// Replaced whole, readable by the collector's user, nothing left beside it.
TEST(MetricsFile, ReplacedInOneStepAndReadableByAll) {
    TempDir dir;
    const QString path = dir.file("quillon.prom");
    QString error;
    ASSERT_TRUE(WriteMetricsFile(path, "first\n", error)) << error.toStdString();
    ASSERT_TRUE(WriteMetricsFile(path, "second\n", error)) << error.toStdString();
    EXPECT_EQ(dir.read("quillon.prom"), "second\n");
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::Permissions(0x0644));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"quillon.prom"});

    EXPECT_FALSE(WriteMetricsFile(dir.file("missing/quillon.prom"), "x", error));
    EXPECT_FALSE(error.isEmpty());
}
