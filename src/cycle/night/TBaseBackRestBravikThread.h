#pragma once

#include "BackupCycle.h"
#include "CycleOperations.h"
#include "CycleOutcome.h"
#include "CycleSettings.h"
#include "TObservedThread.h"

// The backup/restore cycle of one dossier on a worker thread of its own: its steps reach the window's
// bar and label and a parent process through the worker protocol, and its log is the attempt's.
class TBaseBackRestBravikThread : public TObservedThread {
public:
    TBaseBackRestBravikThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                              TCycleSettings Settings, TProgressBar* Progress, TLabel* StepLbl,
                              bool CreateSuspended);

    QString GetErrorLibelle(qint32 ret) const override;

    // Only repair what a killed attempt left, then end: the journal at `journal`, by default the
    // database's own. Set before the thread starts.
    void SetRecoverOnly(bool recoverOnly, QString journal = {}) {
        FRecoverOnly = recoverOnly;
        FRecoverJournal = std::move(journal);
    }
    // What the attempt left; read once it has ended.
    const TCycleOutcome& Outcome() const { return FOutcome; }
    // Stops the copy to the off-site destination, if it runs or once it starts: the next night catches up.
    void StopOffsiteCopy() { FStopCopy = true; }

protected:
    TLiveOptions LiveOptions() const override;
    void Work(ICycleOperations& ops) override;
    TResult Finish() override;

private:
    // After the cycle, the database online and its service restarted: the archives leave the machine.
    void CopyOffsite();

    TCycleSettings FSettings;
    bool FRecoverOnly = false;
    QString FRecoverJournal;
    TCycleOutcome FOutcome;
    std::atomic<bool> FStopCopy{false};
};
