#pragma once

#include "CycleJournal.h"
#include "CycleOperations.h"
#include "JournalKeeper.h"

// Repairs what a killed cycle left, as its journal and the disk tell: rolled back before the commit (the
// original at its path), rolled forward after it (the restored database stays and the archive is
// finished). Nothing that may be the only database is deleted unless a database is at D. Each step done
// is written to the journal, so that a repair cut short is taken up where it stopped.
class TCycleRecovery {
public:
    TCycleRecovery(ICycleOperations& ops, ICycleObserver& observer)
        : FOps(ops), FObserver(observer), FJournal(ops) {}

    // Repairs, then brings the database online and restarts the service the cycle stopped. True when
    // nothing is left to do and the journal is gone.
    bool Recover(const QString& journalPath, const TCycleJournal& j);
    // For a cycle that ended with its database in place and its archive left over: writes or keeps the
    // archive, moves it and prunes, as a recovery does. True when it is done and the journal gone.
    bool FinishArchive(const QString& journalPath, const TCycleJournal& j);
    // The archive this repair found or put in the backup directory; empty when none.
    const QString& Stored() const { return FStored; }

private:
    // The database's folder and the journal's work folder, opened once for the whole repair.
    void HoldFolders();
    bool Committed();
    bool RollBack();
    bool RollForward();
    // A restore's verified database that cannot take its place is kept beside it under a name of its own.
    bool KeepRestored();
    bool ArchiveSteps();
    // A restore point cut short: the database was never moved, only locked by the server's page copy; the
    // point is kept once its archive was whole, else its files go.
    bool RecoverPoint();
    // The database the server left locked by a page copy, or merging, back to normal once a copy still
    // running in the server has ended; false when it stays locked.
    bool Unlock(const QString& db, const QString& copy);
    bool RemoveWorkFiles(const QStringList& files);
    bool Close(bool complete);
    void Say(const QString& text);

    ICycleOperations& FOps;
    ICycleObserver& FObserver;
    TJournalKeeper FJournal;
    QString FStored;
};

// Where the database of `database` is when its journal could not be used or its repair not finished, and
// what the administrator does next; `journal`, when it could be read, tells where its attempt put the
// original.
QString RecoveryAdvice(ICycleOperations& ops, const QString& database, const QString& journalPath,
                       const TCycleJournal* journal = nullptr);
