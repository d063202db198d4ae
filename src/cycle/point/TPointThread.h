#pragma once

#include "CycleSettings.h"
#include "PointWork.h"
#include "TObservedThread.h"

#include <atomic>

// A restore point of one dossier on a worker thread of its own, under the lock of the dossier's database,
// then sent off the machine; or only the repair of a point cut short. ReturnValue 0 when the point was
// taken (or repaired, or the database was busy with other work: nothing was then done), 1 otherwise.
class TPointThread : public TObservedThread {
public:
    TPointThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                 TCycleSettings Settings, TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended);

    // Only repairs what a point cut short left, by its journal; set before the thread starts.
    void SetRepairOnly(QString journal) { FRepairJournal = std::move(journal); }

    QString GetErrorLibelle(qint32 ret) const override;

    // Read once it has ended.
    const TPointOutcome& Outcome() const { return FOutcome; }
    // Another piece of work (the night, RESTORE, another POINT) held the database: nothing was done.
    bool Busy() const { return FBusy; }
    bool RepairOnly() const { return !FRepairJournal.isEmpty(); }
    const TCycleSettings& Settings() const { return FSettings; }
    // How the copy off the machine went; none without a destination or a point.
    bool CopyTried() const { return FCopyTried; }
    bool CopyOk() const { return FCopyOk; }
    const QString& CopyReason() const { return FCopyReason; }
    const QStringList& UnknownThere() const { return FUnknownThere; }

protected:
    TLiveOptions LiveOptions() const override;
    void Work(ICycleOperations& ops) override;
    void WorkFailed(const std::exception& e) override;
    TResult Finish() override;

private:
    TCycleSettings FSettings;
    QString FRepairJournal;
    TPointOutcome FOutcome;
    bool FBusy = false;
    bool FRepaired = false;
    bool FCopyTried = false;
    bool FCopyOk = false;
    QString FCopyReason;
    QStringList FUnknownThere;
};
