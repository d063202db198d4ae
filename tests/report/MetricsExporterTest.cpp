#include "MetricsFile.h"
#include "ReportServers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// The node exporter takes our file as it is, an awkward dossier name included.
TEST(MetricsExporter, TextfileCollectorServesOurValues) {
    TempDir dir;
    TDossierMetrics a{"A",    QDateTime::fromSecsSinceEpoch(1800000000),
                      0,      QDateTime::fromSecsSinceEpoch(1800000754),
                      754.25, 3456789};
    TDossierMetrics odd;
    odd.Dossier = QString::fromUtf8("Société \"Nord\" C:\\base");
    odd.LastResult = 15;
    QString error;
    ASSERT_TRUE(WriteMetricsFile(dir.file("quillon.prom"), MetricsText({a, odd}), error))
        << error.toStdString();

    TestNodeExporter exporter(dir.path());
    ASSERT_TRUE(exporter.Error().isEmpty()) << exporter.Error().toStdString();
    const QString metrics = exporter.Metrics();
    EXPECT_TRUE(metrics.contains("quillon_last_result{dossier=\"A\"} 0\n")) << metrics.toStdString();
    EXPECT_TRUE(metrics.contains(
        QString::fromUtf8("quillon_last_result{dossier=\"Société \\\"Nord\\\" C:\\\\base\"} 15\n")));
    EXPECT_TRUE(metrics.contains("quillon_last_duration_seconds{dossier=\"A\"} 754.25\n"));
    EXPECT_TRUE(metrics.contains("quillon_last_archive_bytes{dossier=\"A\"} 3.456789e+06\n"));
    // The collector reports a file it could not read as an error.
    EXPECT_TRUE(metrics.contains("node_textfile_scrape_error 0\n"));
}
