#pragma once

#include "DossierTable.h"
#include "DossierTableModel.h"
#include "NightReport.h"
#include "OffsiteCopy.h"
#include "ProgressWidgets.h"
#include "ReportSettings.h"
#include "Settings.h"
#include "TStdStream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

#include "CycleJournal.h"
#include "CycleOperations.h"
#include "CycleSettings.h"
#include "TBaseThread.h"

class TBaseBackRestBravikThread;
class TArchiveRestoreThread;
struct TRestoreRequest;

// What a launch gives the cycle of a dossier, from the settings file as it is at that moment.
TCycleSettings CycleSettingsFor(const TIniData& ini, const TDossierRow& row, const TGeneralSettings& general,
                                const QString& propertiesFile);

// The status bar's panels.
enum class TStatusPanel { DataBase = 0, Result = 1, Duration = 2, Clock = 3 };

// What the run control shows; the window implements it with its widgets.
class IRunView {
public:
    virtual ~IRunView() = default;
    virtual TProgressBar* StepBar() = 0; // pgEtapes
    virtual TLabel* StepLabel() = 0;     // lbl_EtapeActuelle
    virtual void ShowDossierEnCours(const QString& text) = 0;
    virtual void ShowEtapeActuelle(const QString& text) = 0;
    virtual void ShowNextDossier(const QString& text) = 0; // Label3
    virtual void ShowPlage(const QString& text) = 0;
    virtual void ShowEstimTotal(const QString& text) = 0;
    virtual void ShowTimeLeft(const QString& text) = 0;
    virtual void ShowStatus(TStatusPanel panel, const QString& text) = 0;
    virtual void SetBBREnabled(bool enabled) = 0;
    virtual void SetAutoMode() = 0; // BBR hidden and disabled, " - Mode Auto" in the title
    // lbl_EtapeActuelle, pgEtapes, lbl_Etape and lbl_EstimateTimeLeft.
    virtual void SetStepControlsVisible(bool visible) = 0;
    virtual void SetEstimation(bool visible, int maximum, int position) = 0; // pgEstimation
    virtual void SelectRow(int row) = 0;
    virtual void CloseWindow() = 0;
    // The standard error box (a line on standard output when headless).
    virtual void ShowError(const QString& text) = 0;
    // One line for the system journal about a finished attempt (standard output when headless).
    virtual void Journal(const QString& line) = 0;
    // A "WARNING" line on standard output, and also the error box when asked and there is a desktop.
    virtual void ShowWarning(const QString& text, bool inErrorBox) = 0;
};

// Launching, following and chaining the backup/restore cycles, and recording their results.
class TRunControl : public QObject {
public:
    struct TOptions {
        TFormatSettings Formats;
        TStdStream* StdStream = nullptr;
        int KeptLogs = 30;
        QString HostName;                // named in the night report; the machine's name when empty
        TOperationsDecorator Operations; // wraps every attempt's operations; none in the shipped program
    };

    TRunControl(IRunView& view, TOptions options);
    ~TRunControl() override;

    // The start-up of the window once its pump exists: settings, table, mode. An error is shown and
    // stops the remaining steps.
    void FormCreate(const QStringList& arguments);
    // The start-up stopped on an error (already shown).
    bool StartupFailed() const { return FStartupFailed; }

    bool FCanClose() const { return FCanCloseFlag; }
    bool FAuto() const { return FAutoFlag; }
    bool FSuspend() const { return FSuspendFlag; }
    const TGeneralSettings& General() const { return FGeneral; }
    TDossierTable& Table() { return FTable; }
    TDossierTableModel* Model() { return &FModel; }
    TBaseThread* FThread() const { return FThreadPtr; }

    void BBRClick() { StartNextDossier(); }
    void BSuspendClick(bool down) { FSuspendFlag = down; }
    void tAutoTimer();
    void tmEstimateTimer();

    void StartNextDossier();
    void StartCurrentDossier(int row);
    // Restores the dossier of `row` as `request` says (archive, target, kept name), shown like an attempt.
    // Refused, and said, while an attempt runs.
    bool StartRestore(int row, TRestoreRequest request);
    // The attempt's result in the status bar, the table and, in one write, the dossier's history.
    void SaveAttemptResult(const TCycleOutcome& outcome);

    // 0, or 1 after `RECOVER` when a dossier could not be repaired.
    int ExitCode() const { return FExitCode; }

    // A close request from outside (SIGTERM): at once when idle, else once the attempt under way is
    // recorded, chaining suspended meanwhile.
    void RequestStop();

    // The folder of a dossier's saved logs, beside the settings file.
    QString LogFolder(const QString& dossier) const;

    QTimer tAuto;
    QTimer tmEstimate;

private:
    void LoadDossiers();
    // A recovery only repairs what a killed attempt left: LAST is not written.
    void LaunchAttempt(bool recovery = false);
    // The dossier of `row` becomes the current one.
    void TakeDossier(int row);
    void TakeDossier(const TDossierRow& dossier, int row);
    // The journals to repair at start: those of the index, and any beside a dossier's database.
    std::vector<TJournalIndex::TEntry> OpenJournals();
    // Repairs the next journal found at start; at the end of the list, `RECOVER` closes.
    void RecoverNext();
    // After a recovery: the next one, or idle.
    void RecoveryFinished(TBaseThread* thread);
    void AttemptFinished(TBaseBackRestBravikThread* thread);
    void RestoreFinished(TArchiveRestoreThread* thread);
    // The attempt's controls hidden, then idle: close possible, start button back, the window closed
    // when asked for.
    void HideAttempt();
    void GoIdle(bool close);
    void KeepNewestLogs(const QString& folder) const;
    QString NextDossier() const;
    // What the administrator is told: the journal line, the metrics file, the night report.
    void RecordAttempt(const TCycleOutcome& outcome);
    void WriteMetrics();
    void EndChain();
    // Each distinct warning once for the life of the program, not at every reload.
    void Warn(const QStringList& warnings, bool inErrorBox);

    IRunView& FView;
    TOptions FOptions;
    TGeneralSettings FGeneral;
    TDossierTable FTable;
    TDossierTableModel FModel;
    bool FCanCloseFlag = true;
    bool FAutoFlag = false;
    bool FSuspendFlag = false;
    bool FStopRequested = false;
    bool FStartupFailed = false;
    QSet<QString> FWarned;
    bool FRecoverMode = false;
    bool FRecovering = false;
    std::vector<TJournalIndex::TEntry> FRecoveryQueue;
    QString FRecoveryJournal;
    int FRecoveryFailures = 0;
    int FExitCode = 0;
    QString FCurrentDossier;
    QString FTAVOService;
    qint32 FBACKUP_WITH_OLD_IB = 1;
    qint32 FBACKUP_Compression_7Z = 1;
    QString FCurrentIB;
    int FCurrentRow = -1;
    TDossierRow FCurrentRowData; // as the attempt uses it
    QPointer<TBaseThread> FThreadPtr;
    QElapsedTimer FStopwatch;
    int FEstimMax = 0;
    int FEstimPos = 0;
    TReportSettings FReport;
    TOffsiteSettings FOffsite;                       // for the metrics; each launch reads its own
    std::vector<TAttemptRecord> FChainRecords;       // the attempts since the chain began
    std::map<QString, TAttemptRecord> FLastAttempts; // per dossier, since the program started
};
