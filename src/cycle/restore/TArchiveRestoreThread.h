#pragma once

#include "ArchiveRestore.h"
#include "CycleOperations.h"
#include "TObservedThread.h"

// A restore from an archive on a worker thread of its own, reported like a cycle: step label, bar, the
// log written as it grows, and in ReturnValue 0, 1, or RestoreLeftOffline.
class TArchiveRestoreThread : public TObservedThread {
public:
    TArchiveRestoreThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                          TRestoreRequest Request, TProgressBar* Progress, TLabel* StepLbl,
                          bool CreateSuspended);

    // A database was left offline by the server, or the original could not be put back at its path; nothing
    // deleted: the exit code of RESTORE too.
    static constexpr qint32 RestoreLeftOffline = 3;

    QString GetErrorLibelle(qint32 ret) const override;

    // Read once it has ended.
    const TRestoreOutcome& Outcome() const { return FOutcome; }
    const TRestoreRequest& Request() const { return FRequest; }

protected:
    TLiveOptions LiveOptions() const override;
    void Work(ICycleOperations& ops) override;
    TResult Finish() override;

private:
    TRestoreRequest FRequest;
    TRestoreOutcome FOutcome;
};
