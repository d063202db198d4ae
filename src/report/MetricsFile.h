#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What monitoring is told of one dossier; absent values are left out.
struct TDossierMetrics {
    QString Dossier;
    std::optional<QDateTime> LastAttempt;
    qint32 LastResult = -1;
    std::optional<QDateTime> LastSuccess;
    std::optional<double> LastDuration;
    std::optional<qint64> LastArchiveBytes;
    // With an off-site destination only.
    std::optional<bool> OffsiteCopyOk = std::nullopt;
    std::optional<QDateTime> LastOffsiteCopy = std::nullopt;
    // Once a restore drill has run.
    std::optional<bool> DrillOk = std::nullopt;
    std::optional<QDateTime> LastDrill = std::nullopt;
    // Once a restore point has been tried: when the newest one that counts was taken (the newest at the
    // destination when there is one), whether the last try took and sent its point, whether they are late.
    std::optional<QDateTime> LastPoint = std::nullopt;
    std::optional<bool> PointOk = std::nullopt;
    std::optional<bool> PointLate = std::nullopt;
};

// The metrics in the Prometheus text format, one family per value, a `dossier` label on each sample.
QByteArray MetricsText(const std::vector<TDossierMetrics>& dossiers);

// Replaces `path` with `text` in one step, so that a collector never reads half a file. The file holds
// no secret and the collector runs as its own user: it is readable by all. Its folder may be the
// collector's: a link or a file put at `path` is replaced by the program's own file, never followed.
// Returns false and sets `error` when it cannot.
bool WriteMetricsFile(const QString& path, const QByteArray& text, QString& error);
