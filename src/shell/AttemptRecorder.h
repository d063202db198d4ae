#pragma once

#include "CycleOutcome.h"
#include "DossierTable.h"
#include "LoadSettings.h"
#include "RegionalFormats.h"
#include "ReportSettings.h"
#include "RunView.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

// The folder of a dossier's saved logs, in the program's log folder (ProgramFolders).
QString LogFolder(const QString& settingsPath, const QString& dossier);

// What a log is the log of, as its name says.
enum class TLogFor { Attempt, Recovery, Restore, Drill, Point };
// The log of one piece of work on a dossier begun at `start`: "<folder>/<yyyyMMdd_HHmmss>.log", with
// "_reprise", "_restauration" or "_exercice" before the extension; a restore point's in "<folder>/points",
// ending in "_point".
QString LogFile(const QString& settingsPath, const QString& dossier, const QDateTime& start, TLogFor kind);

// What the history keeps of a restore point that was tried.
struct TPointRecord {
    bool Ok = false;
    QDateTime Time;      // when it was taken
    bool Copied = false; // it reached the off-site destination
    QString Line;        // for the journal
    QString LogFile;
};

// What follows each attempt, whoever ran it: its history in the settings file and in the dossier table,
// the oldest logs pruned, the line for the system journal, the metrics file and, when the chain of attempts
// ends, the night report.
class TAttemptRecorder {
public:
    struct TOptions {
        QString SettingsPath;
        TFormatSettings Formats;
        TReportSettings Report;
        bool Offsite = false; // the archives are copied off the machine: the metrics follow the copies
        int KeptLogs = 30;
        QString HostName; // named in the night report; the machine's name when empty
        // Whether a dossier's restore points are late, for the metrics; not told when empty.
        std::function<bool(const TDossierRow&)> PointsLate;

        // What every run on `settings` tells its recorder, the window's, POINT's and EXERCICE's alike; the
        // settings outlive the recorder, which asks them whether points are late each time it writes.
        static TOptions For(const TSettings& settings, const QString& settingsPath,
                            const TFormatSettings& formats);
    };

    // The view shows what cannot be written and takes the journal line of each attempt.
    TAttemptRecorder(TOptions options, IRunView& view);

    // A launch: LAST, in the settings file and in the dossier's row. Raises EIniFileException when the file
    // cannot be written.
    void Launched(TDossierTable& table, const QString& dossier, const QDateTime& when);
    // A finished attempt, its log saved: the history of a dossier of the table in one write of the settings
    // file, then the rest. Returns the row it changed, -1 when none.
    int Finished(TDossierTable& table, const TCycleOutcome& outcome);
    // A restore drill ended: its history (LASTEXERCICE, LASTEXERCICERESULT), its line for the journal and the
    // night report, the metrics.
    void DrillFinished(TDossierTable& table, const QString& dossier, const QDateTime& when, bool ok,
                       const QString& line, const QString& logFile);
    // A restore point was tried: its history (LASTPOINT when it was taken, LASTPOINTRESULT, LASTPOINTCOPIE
    // when it reached the destination), its line for the journal, the metrics.
    void PointFinished(TDossierTable& table, const QString& dossier, const TPointRecord& point);
    // The metrics as the table stands.
    void WriteMetrics(const TDossierTable& table) const;
    // The chain of attempts so far ends: its night report is sent when one is due; the next attempt begins
    // another.
    void EndChain();

private:
    void History(TDossierRow& row, const TCycleOutcome& outcome);
    // The newest `kept` logs of `folder` (KeptLogs when 0).
    void KeepNewestLogs(const QString& folder, int kept = 0) const;
    // Four days of points every 15 minutes.
    static constexpr int KeptPointLogs = 400;

    TOptions FOptions;
    IRunView& FView;
    std::vector<TCycleOutcome> FChain;              // the attempts since the chain began
    std::map<QString, TCycleOutcome> FLastAttempts; // per dossier, since the program started
};
