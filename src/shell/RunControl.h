#pragma once

#include "AttemptRecorder.h"
#include "CycleJournal.h"
#include "CycleOperations.h"
#include "DossierTable.h"
#include "DossierTableModel.h"
#include "LoadSettings.h"
#include "RunView.h"
#include "TBaseThread.h"
#include "TStdStream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class TBaseBackRestBravikThread;
class TRestoreDrillThread;
class TArchiveRestoreThread;
class TPointThread;
struct TRestoreRequest;

// Launching, following and chaining the backup/restore cycles, and recording their results.
class TRunControl : public QObject {
public:
    struct TOptions {
        QString SettingsPath; // the settings file of this run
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
    const TSettings& Settings() const { return FSettings; }
    const TFormatSettings& Formats() const { return FOptions.Formats; }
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
    // The dossier of `row` as the settings give it, with the history of this run.
    TDossierSettings DossierAt(int row) const;

    // 0, or 1 after `RECOVER` when a dossier could not be repaired.
    int ExitCode() const { return FExitCode; }

    // A close request from outside (SIGTERM): at once when idle, else once the attempt under way is
    // recorded, chaining suspended meanwhile.
    void RequestStop();

    // The folder of a dossier's saved logs, beside the settings file.
    QString LogFolder(const QString& dossier) const { return ::LogFolder(FOptions.SettingsPath, dossier); }

    QTimer tAuto;
    QTimer tmEstimate;

private:
    // The dossier an attempt, a repair or a restore works on, as the settings give it.
    struct TCurrent {
        int Row = -1; // in the table; -1 for a repair of a dossier no longer in the settings
        TDossierSettings Dossier;
    };

    // The dossier sections read again (when a chain ends): the table, and what each dossier's cycle gets.
    void LoadDossiers();
    // The dossier table as the settings give it, and what is said of them.
    void ShowDossiers();
    // A worker of class T for the current dossier, given `work`, set up by `prepare`, started and shown;
    // its log named for `kind` and `when`, `finished` called once it has ended.
    template <class T, class Work>
    void Launch(void (TRunControl::*finished)(T*), TLogFor kind, const QDateTime& when, Work work,
                const std::type_identity_t<std::function<void(T&)>>& prepare = {});
    // A recovery only repairs what a killed attempt left: LAST is not written.
    void LaunchAttempt(bool recovery = false);
    // The dossier of `row` becomes the current one.
    void TakeDossier(int row);
    // The journals to repair at start; an index that cannot be read is warned about.
    std::vector<TJournalIndex::TEntry> FindOpenJournals();
    // Repairs the next journal found at start; at the end of the list, `RECOVER` closes.
    void RecoverNext();
    // After a recovery: the next one, or idle.
    void RecoveryFinished(TBaseThread* thread);
    // The repair of a restore point cut short, then the next one.
    void LaunchPointRepair();
    void PointRepairFinished(TPointThread* thread);
    void AttemptFinished(TBaseBackRestBravikThread* thread);
    void RestoreFinished(TArchiveRestoreThread* thread);
    // After a good night whose dossier's last drill is old: the drill, then the chain goes on.
    void StartDrill();
    void DrillFinished(TRestoreDrillThread* thread);
    // The next due dossier, or the end of the chain.
    void ContinueChain();
    // The attempt's controls hidden, then idle: close possible, start button back, the window closed
    // when asked for.
    void HideAttempt();
    void GoIdle(bool close);
    QString NextDossier() const;
    // The attempt's result in the status bar.
    void ShowResult(const TCycleOutcome& outcome);
    // Each distinct warning once for the life of the program, not at every reload.
    void Warn(const QStringList& warnings, bool inErrorBox);

    IRunView& FView;
    TOptions FOptions;
    TSettings FSettings;
    TDossierTable FTable;
    TDossierTableModel FModel;
    std::unique_ptr<TAttemptRecorder> FRecorder; // once the settings are read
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
    TCurrent FCurrent;
    QPointer<TBaseThread> FThreadPtr;
    QElapsedTimer FStopwatch;
    int FEstimMax = 0;
    int FEstimPos = 0;
};
