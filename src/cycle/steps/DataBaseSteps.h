#pragma once

#include "BackupControl.h"
#include "CycleOperations.h"
#include "GbakOutput.h"
#include "JournalKeeper.h"

#include <functional>
#include <optional>

// The steps every kind of work that replaces a dossier's database takes, written once.

// The name the server gives an account written in the settings: upper-cased unless between double quotes,
// as Firebird reads a user name at login.
QString ServerUserName(const QString& setting);
// How to write an owner's name in IB_USER so that the login is that account.
QString UserSetting(const QString& owner);
// Why a database owned by `owner` is not rebuilt by a login as `user` (the restore would give it another
// owner), naming the keys to set in the dossier's section; empty when the login is the owner.
QString OwnerRefusal(const QString& owner, const QString& user, const QString& dossier);

// Stops the dossier's service when it runs. Its name is journaled before the stop is asked for, so that a run
// killed during the stop still restarts it, and the journal goes to `stopped`, when given, once it is asked.
// True when the service is stopped (or there is none, or it was not running); `stoppedHere` tells whether
// this asked for the stop.
bool StopDossierService(ICycleOperations& ops, TJournalKeeper& journal, const QString& service,
                        bool& stoppedHere, std::optional<TJournalStage> stopped = {});
// Starts the dossier's service again; true once it runs.
bool RestartDossierService(ICycleOperations& ops, const QString& service);

// How a restored file taking the database's place went.
enum class TSwap {
    Done,
    NotRenamed, // the rename failed: D is as it was
    Replaced,   // what reached D was not the restored file: it left D again at once
};
// The restored file `restored`, identified by `restoredId` (PlainFileId) when it was checked, takes the place
// of D. The database server's account writes that folder: whatever was put in the restored file's place
// since leaves D at once.
TSwap SwapIn(ICycleOperations& ops, const QString& restored, const QString& D, const QString& restoredId);
// What a failed swap says.
QString SwapFailure(TSwap swap, const QString& restored, const QString& D);

// A verified restored database that cannot take D's place, renamed beside D under a dated name of its own, so
// that no repair or night takes it for a work file; where it is now (`restored` when it could not be
// renamed).
QString KeepRestoredAside(ICycleOperations& ops, const QString& restored, const QString& D);

// The original, moved aside as `aside`, back at D and on the disk before anything says so; false when the
// rename fails. Raises EInOutError when the folder cannot be flushed.
bool PutOriginalBack(ICycleOperations& ops, const QString& aside, const QString& D);

// A database rebuilt from a backup, restored with the cycle's options.
struct TRestoreJob {
    QString DataBase;   // the fresh file
    QString BackupFile; // read by the server
    int PageBuffers = 0;
    int PageSize = 0; // 0: the backup's own
    QString Owner;    // who must own the restored database, as the server names accounts
    // Judges what the restore printed against what the backup was.
    std::function<TRestoreVerdict(const TGbakOutput& restored)> Judge;
    // Says the verdict's line, when it has one and the restore is not refused for it.
    std::function<void(const QString&)> Say;
};
enum class TRestoreFailure { None, Restore, Differs, Owner, PageSize };
struct TRestoreResult {
    TRestoreFailure Failure = TRestoreFailure::None;
    TRestoreVerdict Verdict;
    QString Owner; // as the server gives it; empty when it could not be read
    int PageSize = 0;
    // Why, in one line, when the owner or the page size is not the one asked for.
    QString Why;
    bool Ok() const { return Failure == TRestoreFailure::None; }
};
// The restore, then what it wrote checked: the verdict on its output, then CheckRebuilt; stops at the first
// failure, its reason logged (a differing verdict's line is the caller's to say). The configuration, which
// the caller times and journals on its own, follows it.
TRestoreResult RestoreAndVerify(ICycleOperations& ops, ICycleObserver& observer, const TRestoreJob& job);
// A database rebuilt at `db`, however it was, checked: its owner is `owner` (as the server names accounts),
// then its pages are of `pageSize` bytes (0: any); stops at the first that differs, its reason logged.
TRestoreResult CheckRebuilt(ICycleOperations& ops, ICycleObserver& observer, const QString& db,
                            const QString& owner, int pageSize);
