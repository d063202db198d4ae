#pragma once

#include "CycleJournal.h"
#include "CycleOperations.h"

// Repairs what a killed cycle left, as its journal tells: rolled back before the commit (the original at
// its path), rolled forward after it (the restored database stays and the archive is finished). The
// database is then brought online and the service the cycle stopped restarted.
class TCycleRecovery {
public:
    TCycleRecovery(ICycleOperations& ops, ICycleObserver& observer) : FOps(ops), FObserver(observer) {}

    // True when nothing is left to do and the journal is gone.
    bool Recover(const QString& journalPath, const TCycleJournal& j);

private:
    bool RollBack(const TCycleJournal& j);
    bool RollForward(const TCycleJournal& j);
    bool RemoveWorkFiles(const QStringList& files);
    void Say(const QString& text);

    ICycleOperations& FOps;
    ICycleObserver& FObserver;
};
