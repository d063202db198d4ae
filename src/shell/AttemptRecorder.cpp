/*
 * Records what became of each attempt, restore drill and restore point: in the dossier's section
 * of the settings file, in its table row, in the journal and in the metrics file. Finished,
 * DrillFinished and PointFinished take the same path: history first, then old logs pruned, the
 * journal line, and the metrics last because they are computed from the rows just changed. An
 * Exception while writing history is shown and the rest goes on, whereas Launched lets it reach
 * the caller. Finished also adds the attempt to a chain that DrillFinished may mark and EndChain
 * empties into one night report, so EndChain must come after both.
 */
#include "AttemptRecorder.h"

#include "Clock.h"
#include "ConsoleLine.h"
#include "Exception.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MetricsFile.h"
#include "NightReport.h"
#include "RunRules.h"
#include "Settings.h"
#include "StatusReport.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <utility>

QString LogFolder(const QString& settingsPath, const QString& dossier) {
    return ProgramFolders(settingsPath).Logs + QLatin1Char('/') + SafeFileName(dossier);
}

QString LogFile(const QString& settingsPath, const QString& dossier, const QDateTime& start, TLogFor kind) {
    const QString suffix = kind == TLogFor::Recovery  ? QStringLiteral("_reprise")
                           : kind == TLogFor::Restore ? QStringLiteral("_restauration")
                           : kind == TLogFor::Drill   ? QStringLiteral("_exercice")
                           : kind == TLogFor::Point   ? QStringLiteral("_point")
                                                      : QString();
    // The points of a day would push the nights' logs out of the folder: theirs are kept apart.
    const QString folder =
        LogFolder(settingsPath, dossier) + (kind == TLogFor::Point ? QStringLiteral("/points") : QString());
    // The start time leads the name and has a fixed width, so name order is start order whatever
    // the suffix; KeepNewestLogs relies on it to find the oldest.
    return folder + QLatin1Char('/') + start.toString(QStringLiteral("yyyyMMdd_HHmmss")) + suffix +
           QStringLiteral(".log");
}

TAttemptRecorder::TOptions TAttemptRecorder::TOptions::For(const TSettings& settings,
                                                           const QString& settingsPath,
                                                           const TFormatSettings& formats) {
    TOptions options;
    options.SettingsPath = settingsPath;
    options.Formats = formats;
    options.Report = settings.Report;
    options.Offsite = settings.General.Offsite.Enabled();
    // The clock is read at each call, not here, so a dossier can become late between two writes of
    // the metrics without its row changing.
    options.PointsLate = [&settings](const TDossierRow& row) {
        return settings.PointsLate(row, Clock::currentDateTime());
    };
    return options;
}

TAttemptRecorder::TAttemptRecorder(TOptions options, IRunView& view)
    : FOptions(std::move(options)), FView(view) {}

void TAttemptRecorder::Launched(TDossierTable& table, const QString& dossier, const QDateTime& when) {
    // The file comes first: if this throws, the row keeps its former LAST and still agrees with
    // the file.
    IniWriteString(FOptions.SettingsPath, dossier, QStringLiteral("LAST"),
                   HistoryDateTimeToStr(when, FOptions.Formats));
    if (TDossierRow* r = table.Locate(dossier))
        r->LAST = when;
}

int TAttemptRecorder::Finished(TDossierTable& table, const TCycleOutcome& outcome) {
    // A dossier that is not in the table gets no history, but its logs, journal line and place in
    // the night report are handled all the same, and -1 is returned.
    if (TDossierRow* row = table.Locate(outcome.Dossier)) {
        try {
            History(*row, outcome);
        } catch (const Exception& e) {
            FView.ShowError(e.Message());
        }
    }
    if (!outcome.LogFile.isEmpty())
        KeepNewestLogs(QFileInfo(outcome.LogFile).absolutePath());
    FView.Journal(AttemptLine(outcome));
    if (!outcome.Notice.isEmpty())
        SayLine(QStringLiteral("Quillon : %1 : %2").arg(outcome.Dossier, outcome.Notice));
    if (!outcome.UnknownThere.isEmpty())
        SayLine(
            QStringLiteral("Quillon : %1 : %2").arg(outcome.Dossier, UnknownThereText(outcome.UnknownThere)));
    FChain.push_back(outcome);
    // Must precede WriteMetrics, which takes the duration from here. Failed attempts are kept too,
    // each replacing the dossier's previous one.
    FLastAttempts[outcome.Dossier] = outcome;
    WriteMetrics(table);
    return table.IndexOf(outcome.Dossier);
}

void TAttemptRecorder::History(TDossierRow& row, const TCycleOutcome& outcome) {
    const qint32 R = outcome.Code;
    // Read once, so that the file and the row are given the same moment of success.
    const QDateTime w = Clock::currentDateTime();
    // One replace of the file: a kill cannot leave LASTRESULT without the TIME and LASTOK that go with it.
    QList<QPair<QString, QString>> history{{QStringLiteral("LASTRESULT"), QString::number(R)}};
    // A failure adds neither TIME nor LASTOK, so the row goes on telling the duration and date of
    // the last success beside the new LASTRESULT.
    if (R == 0) {
        history.append({QStringLiteral("TIME"), FloatToStr(outcome.Seconds, FOptions.Formats)});
        history.append({QStringLiteral("LASTOK"), HistoryDateTimeToFixedStr(w, FOptions.Formats)});
    }
    // The archive this dossier's own cycle wrote: the backup directory may be shared by every dossier.
    if (!outcome.Archive.isEmpty())
        history.append({QStringLiteral("LASTARCHIVE"), outcome.Archive});
    if (outcome.Copy == TCycleOutcome::TCopy::Done)
        history.append(
            {QStringLiteral("LASTCOPIE"), HistoryDateTimeToFixedStr(outcome.CopyTime, FOptions.Formats)});
    // For STATUS, which reads only the settings file; a copy that did not get to list the destination says
    // nothing new of it.
    if (outcome.CopyListed)
        history.append(
            {QStringLiteral("LASTCOPIEINCONNUS"), outcome.UnknownThere.join(QStringLiteral(", "))});
    // The row is changed only once this has returned: if it throws, Finished shows the error and
    // the row stays as it was.
    IniWriteValues(FOptions.SettingsPath, outcome.Dossier, history);
    row.LASTRESULT = R;
    if (R == 0) {
        row.TIME = outcome.Seconds;
        row.LASTOK = w;
    }
    if (!outcome.Archive.isEmpty())
        row.LASTARCHIVE = outcome.Archive;
    if (outcome.Copy == TCycleOutcome::TCopy::Done)
        row.LASTCOPIE = outcome.CopyTime;
    if (outcome.CopyListed)
        row.LASTCOPIEINCONNUS = outcome.UnknownThere;
}

// To appear in the night report, a drill must be recorded after its attempt's Finished and before
// EndChain, which empties the chain searched here.
void TAttemptRecorder::DrillFinished(TDossierTable& table, const QString& dossier, const QDateTime& when,
                                     bool ok, const QString& line, const QString& logFile) {
    try {
        IniWriteValues(
            FOptions.SettingsPath, dossier,
            {{QStringLiteral("LASTEXERCICE"), HistoryDateTimeToFixedStr(when, FOptions.Formats)},
             {QStringLiteral("LASTEXERCICERESULT"), ok ? QStringLiteral("0") : QStringLiteral("1")}});
    } catch (const Exception& e) {
        FView.ShowError(e.Message());
    }
    // Unlike in History, the row follows even when the settings file could not be written, so the
    // metrics below still tell of this drill.
    if (TDossierRow* row = table.Locate(dossier)) {
        row->LASTEXERCICE = when;
        row->LASTEXERCICEOK = ok;
    }
    if (!logFile.isEmpty())
        KeepNewestLogs(QFileInfo(logFile).absolutePath());
    FView.Journal(QStringLiteral("%1 : %2").arg(dossier, line));
    // Told in the night report with the attempt it followed.
    for (auto a = FChain.rbegin(); a != FChain.rend(); ++a)
        if (a->Dossier == dossier) {
            // The search runs from the newest attempt back and stops at the first match, so an
            // earlier attempt of the same dossier is left unmarked. A drill with no attempt in the
            // chain marks nothing.
            a->Drill = line;
            a->DrillFailed = !ok;
            break;
        }
    WriteMetrics(table);
}

void TAttemptRecorder::PointFinished(TDossierTable& table, const QString& dossier,
                                     const TPointRecord& point) {
    // With off-site copies on, a point succeeds only once copied. Taken but not copied, it gives
    // LASTPOINTRESULT 1 and a new LASTPOINT, with no LASTPOINTCOPIE; with copies off, the same
    // point gives 0.
    QList<QPair<QString, QString>> values{
        {QStringLiteral("LASTPOINTRESULT"),
         point.Ok && (point.Copied || !FOptions.Offsite) ? QStringLiteral("0") : QStringLiteral("1")}};
    if (point.Ok)
        values << QPair{QStringLiteral("LASTPOINT"), HistoryDateTimeToFixedStr(point.Time, FOptions.Formats)};
    if (point.Ok && point.Copied)
        values << QPair{QStringLiteral("LASTPOINTCOPIE"),
                        HistoryDateTimeToFixedStr(point.Time, FOptions.Formats)};
    try {
        IniWriteValues(FOptions.SettingsPath, dossier, values);
    } catch (const Exception& e) {
        FView.ShowError(e.Message());
    }
    if (TDossierRow* row = table.Locate(dossier)) {
        // The same rule as for LASTPOINTRESULT above; the two must change together, or the metrics
        // would differ from the settings file.
        row->LASTPOINTOK = point.Ok && (point.Copied || !FOptions.Offsite);
        if (point.Ok)
            row->LASTPOINT = point.Time;
        if (point.Ok && point.Copied)
            row->LASTPOINTCOPIE = point.Time;
    }
    if (!point.LogFile.isEmpty())
        KeepNewestLogs(QFileInfo(point.LogFile).absolutePath(), KeptPointLogs);
    FView.Journal(QStringLiteral("%1 : %2").arg(dossier, point.Line));
    WriteMetrics(table);
}

// Counts the logs directly in `folder`, whatever their suffix; subfolders are not entered, so
// pruning a dossier's logs leaves its "points" alone.
void TAttemptRecorder::KeepNewestLogs(const QString& folder, int kept) const {
    // Names are start times: in name order, oldest first.
    const QDir dir(folder);
    const QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    // With 33 logs and 30 to keep, i + 30 < 33 holds for 0, 1 and 2: the three oldest go. With 30
    // or fewer, none does. A log that cannot be removed is reported and the loop goes on.
    for (qsizetype i = 0; i + (kept > 0 ? kept : FOptions.KeptLogs) < logs.size(); ++i)
        if (!QFile::remove(dir.filePath(logs[i])))
            SayLine(QStringLiteral("Quillon : impossible de supprimer ") + dir.filePath(logs[i]));
}

void TAttemptRecorder::WriteMetrics(const TDossierTable& table) const {
    const QString& file = FOptions.Report.METRICS_FILE;
    if (file.isEmpty())
        return;
    std::vector<TDossierMetrics> metrics;
    for (const TDossierRow& row : table.Rows()) {
        TDossierMetrics m;
        m.Dossier = row.DOSSIER;
        m.LastAttempt = row.LAST;
        m.LastResult = row.LASTRESULT;
        m.LastSuccess = row.LASTOK;
        // An attempt seen since the program started gives its duration even if it failed.
        // Otherwise TIME serves, but only when the last result was a success, since after a
        // failure it would describe an older attempt.
        if (const auto seen = FLastAttempts.find(row.DOSSIER); seen != FLastAttempts.end())
            m.LastDuration = seen->second.Seconds;
        else if (row.LASTRESULT == 0 && row.LASTOK) // TIME is the last success's duration
            m.LastDuration = row.TIME;
        // An archive that is no longer on disk leaves the size unset.
        if (const QFileInfo archive(row.LASTARCHIVE); !row.LASTARCHIVE.isEmpty() && archive.exists())
            m.LastArchiveBytes = archive.size();
        if (FOptions.Offsite) {
            m.LastOffsiteCopy = row.LASTCOPIE;
            // A dossier never launched has nothing to copy, so no verdict is given on its copy.
            if (row.LAST)
                m.OffsiteCopyOk = !OffsiteCopyBehind(row.LAST, row.LASTCOPIE);
        }
        m.DrillOk = row.LASTEXERCICEOK;
        m.LastDrill = row.LASTEXERCICE;
        // Tests whether a result is known, not whether it was good: a failed point enters here
        // with false.
        if (row.LASTPOINTOK) {
            m.PointOk = row.LASTPOINTOK;
            // When archives are copied off the machine, a point counts from the time of its copy,
            // so one that stayed here does not make the metrics look fresher.
            const std::optional<QDateTime>& counts = FOptions.Offsite ? row.LASTPOINTCOPIE : row.LASTPOINT;
            if (counts)
                m.LastPoint = counts;
            if (FOptions.PointsLate)
                m.PointLate = FOptions.PointsLate(row);
        }
        metrics.push_back(m);
    }
    QString error;
    if (!WriteMetricsFile(file, MetricsText(metrics), error))
        SayLine(QStringLiteral("Quillon : impossible d'écrire les métriques %1 : %2").arg(file, error));
}

void TAttemptRecorder::EndChain() {
    // The chain is emptied before anything is decided, so attempts whose report is not due, or
    // cannot be sent, do not turn up again in the next one.
    const std::vector<TCycleOutcome> records = std::exchange(FChain, {});
    if (!ShouldSendReport(FOptions.Report.Mail, records))
        return;
    const QString host = FOptions.HostName.isEmpty() ? QSysInfo::machineHostName() : FOptions.HostName;
    QString error;
    // The attempts' logs end with their results: a report that cannot be sent is said on its own line.
    if (!SendReport(FOptions.Report.Mail, BuildNightReport(host, records), error))
        SayLine(QStringLiteral("Quillon : Envoi du rapport par courriel impossible : ") + error);
}
