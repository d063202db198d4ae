/*
 * Turns the state of the dossiers into Prometheus text and puts that text on disk for a collector.
 * A fixed table pairs a metric's name and help with a function that reads one value from a
 * dossier, and the text is built by walking that table and, for each entry, the dossiers. An
 * absent value gives no sample, which keeps "not known" apart from 0. Building the text touches no
 * file: the write takes the finished bytes and reports a failure through its return value and an
 * error string.
 */
#include "MetricsFile.h"

#include "AtomicFile.h"

#include <QFile>

#include <functional>

namespace {

// Escapes the three characters that would end or break a quoted label value. Going through the
// input once keeps the added backslashes from being escaped again: a"b becomes a\"b and C:\x
// becomes C:\\x.
QString LabelValue(const QString& v) {
    QString out;
    for (QChar c : v) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// `name` and `help` are written to the output unescaped, so a line break in a new help text would
// split its HELP line.
struct TFamily {
    const char* name;
    const char* help;
    std::function<std::optional<QString>(const TDossierMetrics&)> value;
};

// Whole seconds since the Unix epoch: the milliseconds are dropped, and the time zone of `t` does
// not change the result.
QString Seconds(const QDateTime& t) {
    return QString::number(t.toSecsSinceEpoch());
}

} // namespace

QByteArray MetricsText(const std::vector<TDossierMetrics>& dossiers) {
    const TFamily families[] = {
        {"quillon_last_attempt_timestamp_seconds", "Start of the last attempt, Unix time.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastAttempt ? std::optional(Seconds(*d.LastAttempt)) : std::nullopt;
         }},
        {"quillon_last_result", "Result code of the last finished attempt: 0 success, -1 none yet.",
         [](const TDossierMetrics& d) -> std::optional<QString> { return QString::number(d.LastResult); }},
        {"quillon_last_success_timestamp_seconds", "End of the last successful attempt, Unix time.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastSuccess ? std::optional(Seconds(*d.LastSuccess)) : std::nullopt;
         }},
        {"quillon_last_duration_seconds", "Duration of the last attempt.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             // Fixed notation with a decimal point whatever the locale: 12.5 is written 12.500.
             return d.LastDuration ? std::optional(QString::number(*d.LastDuration, 'f', 3)) : std::nullopt;
         }},
        {"quillon_last_archive_bytes", "Size of the newest backup archive.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastArchiveBytes ? std::optional(QString::number(*d.LastArchiveBytes)) : std::nullopt;
         }},
        {"quillon_offsite_copy_ok",
         "1 when the archives reached the off-site destination after the last attempt, else 0.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             // Three states: true gives 1, false gives 0 and an unset value gives no sample, so an
             // alert on 0 stays quiet for a dossier without a destination.
             return d.OffsiteCopyOk ? std::optional(QString::number(*d.OffsiteCopyOk ? 1 : 0)) : std::nullopt;
         }},
        {"quillon_last_offsite_copy_timestamp_seconds",
         "End of the last complete copy to the off-site destination, Unix time.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastOffsiteCopy ? std::optional(Seconds(*d.LastOffsiteCopy)) : std::nullopt;
         }},
        {"quillon_drill_ok", "1 when the last restore drill restored and verified the archive, else 0.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.DrillOk ? std::optional(QString::number(*d.DrillOk ? 1 : 0)) : std::nullopt;
         }},
        {"quillon_last_drill_timestamp_seconds", "End of the last restore drill, Unix time.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastDrill ? std::optional(Seconds(*d.LastDrill)) : std::nullopt;
         }},
        {"quillon_last_point_timestamp_seconds",
         "Time of the newest restore point that reached the off-site destination (or was taken, without "
         "one), Unix time.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.LastPoint ? std::optional(Seconds(*d.LastPoint)) : std::nullopt;
         }},
        {"quillon_point_ok", "1 when the last restore point was taken and sent off-site, else 0.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.PointOk ? std::optional(QString::number(*d.PointOk ? 1 : 0)) : std::nullopt;
         }},
        {"quillon_point_late",
         "1 when the newest restore point that counts is older than twice POINTS_MINUTES outside the nightly "
         "window, else 0.",
         [](const TDossierMetrics& d) -> std::optional<QString> {
             return d.PointLate ? std::optional(QString::number(*d.PointLate ? 1 : 0)) : std::nullopt;
         }},
    };
    QString out;
    // The families are the outer loop because the format wants the samples of one family together,
    // under a single header.
    for (const TFamily& f : families) {
        QString samples;
        for (const TDossierMetrics& d : dossiers)
            if (const std::optional<QString> v = f.value(d))
                samples += QStringLiteral("%1{dossier=\"%2\"} %3\n")
                               .arg(QLatin1String(f.name), LabelValue(d.Dossier), *v);
        // A family nobody has (no off-site destination) is left out rather than announced empty.
        if (samples.isEmpty())
            continue;
        // The samples are appended after arg() has run, so a percent sign in a dossier's name is
        // not taken for a placeholder.
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n")
                   .arg(QLatin1String(f.name), QLatin1String(f.help)) +
               samples;
    }
    return out.toUtf8();
}

bool WriteMetricsFile(const QString& path, const QByteArray& text, QString& error) {
    // The collector's folder may be another account's: what it put at the path is replaced, never followed.
    std::string reason;
    // The path is converted to the file system's encoding, while `text` goes through byte for
    // byte. Mode 0644 leaves writing to the owner alone.
    if (!quillon::platform::ReplaceWithNewFile(QFile::encodeName(path).toStdString(), text.toStdString(),
                                               0644, reason)) {
        // `error` is set on this path only: after a success it still holds what the caller had in
        // it.
        error = QString::fromLocal8Bit(reason.c_str());
        return false;
    }
    return true;
}
