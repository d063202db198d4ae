#pragma once

#include "ArchiveWriter.h"
#include "CycleJournal.h"
#include "DataBaseHeader.h"
#include "IBService.h"
#include "OnlineValidation.h"
#include "ProgressWidgets.h"
#include "ServiceControl.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// How a cycle tells what it does: the window's step label and bar, and the attempt's log.
class ICycleObserver {
public:
    virtual ~ICycleObserver() = default;
    virtual void Log(const QString& text) = 0;
    // The current step, shown and logged.
    virtual void StepLabel(const QString& text) = 0;
    virtual void ProgressInit(int steps, TProgressBarStyle style) = 0;
    virtual void ProgressStyle(TProgressBarStyle style) = 0;
    virtual void ProgressStepIt() = 0;
};

// An archive being written, then read back, while the cycle goes on.
class IArchiveTask {
public:
    virtual ~IArchiveTask() = default;
    // Someone waits for the archive: 7-Zip, until then at the lowest priority, takes the usual one for what
    // is left of the writing and the test.
    virtual void Hurry() = 0;
    // The database waits offline for the archive to be written, not for its test: only the writing takes the
    // usual priority; the test, which follows the restart, keeps giving way to the application.
    virtual void HurryWriting() = 0;
    // Until 7-Zip has written the archive.
    virtual TArchiveResult Wait() = 0;
    // Until the written archive, read back as soon as it was written, has passed its test or failed it.
    virtual TArchiveResult Tested() = 0;
    // Stops 7-Zip; neither the archive nor its partial file is left.
    virtual void Stop() = 0;
};

// Everything a cycle or a recovery does to the world, so that the rules can be followed without it.
// Database operations return false after logging why; strict file operations raise EInOutError.
class ICycleOperations {
public:
    using TLineSink = std::function<void(const QString&)>;
    using ServiceState = quillon::platform::ServiceState;

    virtual ~ICycleOperations() = default;

    // The database server.
    virtual bool CheckCredentials() = 0;
    // None when the server cannot open the file as a database; its reason logged.
    virtual std::optional<TDataBaseHeader> ReadHeader(const QString& db) = 0;
    // Empty when it cannot be read; the reason logged.
    virtual QString DataBaseOwner(const QString& db) = 0;
    // An empty database made at `db` by the server, so owned by the server's own account; false, its
    // reason logged, when the server cannot.
    virtual bool CreateDataBase(const QString& db) = 0;
    virtual bool SetDataBaseOnline(const QString& db, bool online) = 0;
    virtual bool ValidateDataBase(const QString& db) = 0;
    // The sweep and the online validation of the database while it serves; a table held by a writer for
    // longer than `lockTimeoutSeconds` is left unchecked.
    virtual TOnlineValidation ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) = 0;
    // `onLine` sees every line the server prints about the backup or the restore.
    virtual bool BackupDataBase(const QString& db, const QString& backupFile, const TIBBackupOptions& options,
                                const TLineSink& onLine) = 0;
    virtual bool RestoreDataBase(const QString& db, const QString& backupFile,
                                 const TIBRestoreOptions& options, int pageBuffers, int pageSize,
                                 const TLineSink& onLine) = 0;
    // `readOnly`: the access mode is set back to read-only as the last change.
    virtual bool ConfigureDataBase(const QString& db, int pageBuffers, bool readOnly) = 0;
    // Whether the server answers at all, nothing logged: a request refused by a server that is still starting
    // is worth another try.
    virtual bool ServerReachable() = 0;
    // Restore points: a copy of the database's pages written by the server at `file` while the database
    // serves, every page (level 0) or those changed since the level 0 (level 1); false, its reason logged,
    // when refused or failed (nothing is then left at `file`).
    virtual bool BackupPages(const QString& db, const QString& file, int level, const TLineSink& onLine) = 0;
    // A database made at `db` (which must not exist) from a chain of page copies, level 0 first.
    virtual bool RestorePages(const QString& db, const QStringList& files, const TLineSink& onLine) = 0;
    // A database left locked by a page copy, or whose merge was cut short, back to the normal state with
    // every page written meanwhile; true at once for one in the normal state.
    virtual bool EndBackup(const QString& db) = 0;

    // The dossier's application service.
    virtual ServiceState QueryServiceState(const QString& service) = 0;
    virtual void StopService(const QString& service) = 0;
    virtual void StartService(const QString& service) = 0;
    virtual void Sleep(int ms) = 0;

    // Files.
    virtual bool Exists(const QString& path) = 0;
    virtual bool IsFile(const QString& path) = 0;
    virtual qint64 FileSize(const QString& path) = 0;
    // Free bytes on the file system of a folder, -1 when unknown.
    virtual qint64 FreeSpace(const QString& folder) = 0;
    virtual bool IsNetworkFolder(const QString& folder) = 0;
    virtual void MakeFolder(const QString& folder) = 0;
    // The dossier's work folder beside its database, made when missing, the program's own and private;
    // raises EInOutError, saying why, for a link or another account's folder that holds something. From then
    // on it and its database's folder are held (HoldFolders).
    virtual void MakeWorkFolder(const QString& folder) = 0;
    // The folders a piece of work on `database` acts in, each opened once: the database's folder, which the
    // server's account may write, and the work folder as it is, which must be the program's own and written
    // by no other account (a missing one is not held). From then on every file operation in them reaches the
    // folders opened, whatever is renamed in their place. Raises EInOutError, saying why, for a work folder
    // that is a link, another account's, or open to others.
    virtual void HoldFolders(const QString& database, const QString& workFolder) = 0;
    // Raises EInOutError, saying why, when an account other than the program's and the one that owns
    // `reference` could change what `folder` holds (a shared folder with the sticky bit aside). The folder is
    // held from then on, as checked.
    virtual void CheckFolderKept(const QString& folder, const QString& reference) = 0;
    // The folder and its missing parents, private to their owner: the archives hold whole databases.
    virtual void MakeBackupDirectory(const QString& folder) = 0;
    // The operating system's rename and delete, their outcome reported.
    virtual bool Rename(const QString& from, const QString& to) = 0;
    virtual bool Remove(const QString& path) = 0;
    virtual void StrictMove(const QString& from, const QString& to) = 0;
    virtual void StrictCopy(const QString& from, const QString& to) = 0;
    virtual void StrictDelete(const QString& path) = 0;
    virtual bool HardLink(const QString& target, const QString& link) = 0;
    virtual bool SameFile(const QString& a, const QString& b) = 0;
    // The journal at `path`: nothing when there is none; raises EInOutError for one that cannot be read.
    virtual std::optional<TCycleJournal> LoadJournal(const QString& path) = 0;
    // The journal written where it says, and known to the index of open journals from its first write.
    virtual void SaveJournal(const QString& path, const TCycleJournal& journal) = 0;
    // The journal deleted, then its index entry; false when the journal stays.
    virtual bool RemoveJournal(const QString& path) = 0;
    // What only counts once it is on the disk: a file's content, a folder's names (made, renamed,
    // removed). Raise EInOutError.
    virtual void FlushFile(const QString& path) = 0;
    virtual void FlushFolder(const QString& folder) = 0;
    // Readable (a folder: also searchable) and writable by its owner alone; raises EInOutError, also for a
    // link in its place.
    virtual void MakePrivate(const QString& path) = 0;
    // `to` takes the owner, group and permissions of `from`; false when the owner and group could not be
    // given (only an administrator may). Raises EInOutError when the permissions cannot be given, or when
    // either is not a plain file (a link put in its place is never followed).
    virtual bool CopyOwnerAndMode(const QString& from, const QString& to) = 0;
    // What identifies the plain file at `path` (a regular file of that one name, no link followed), to tell
    // after a rename that the file renamed is the one prepared; empty, the reason logged, for anything else.
    virtual QString PlainFileId(const QString& path) = 0;
    // Replaces the file with `contents`, private to its owner; raises EInOutError when it cannot.
    virtual void WriteFile(const QString& path, const QByteArray& contents) = 0;
    // The file's first `most` bytes (all of a shorter one); raises EInOutError when it cannot be read.
    virtual QByteArray ReadFile(const QString& path, qint64 most) = 0;

    // Archives.
    virtual std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                                       quint32 level) = 0;
    // Reads back an archive found on disk, as a recovery does; a cycle takes its task's own read back.
    virtual TArchiveResult TestArchive(const QString& archive) = 0;
    // The archive's items into `items`.
    virtual TArchiveResult ListArchive(const QString& archive, TArchiveItems& items) = 0;
    // The named items of the archive into `folder`, private to the owner of `ownerLike` (the database server
    // reads them); the folder keeps its owner and lets that account through. An item it lacks fails.
    virtual TArchiveResult ExtractArchive(const QString& archive, const QStringList& items,
                                          const QString& folder, const QString& ownerLike) = 0;
    // Keeps the newest `backupMax` archives of `dir` that are the dossier's, whose database is `database`:
    // another dossier's archive, and a file the cycle did not name, is left alone. Raises EInOutError when
    // one cannot be deleted.
    virtual void PruneArchives(const QString& dir, int backupMax, const TRetention& rules,
                               const QString& database, const QString& stored) = 0;
    // Keeps the restore points of `dir` that are the dossier's and that RetainPoints keeps for `days` days,
    // `stored` whatever its name says, and deletes its other ones. Raises EInOutError when one cannot be
    // deleted.
    virtual void PrunePoints(const QString& dir, int days, const QString& database,
                             const QString& stored) = 0;
    // The archive just stored, entered in the archive ledger with its size and SHA-256: a copy of it
    // elsewhere is then told from another file of its name and size. A failure is logged, never raised: the
    // archive is stored all the same, and only its size will be known.
    virtual void RecordArchive(const QString& archive) = 0;

    virtual QDateTime Now() = 0;
};

// Waits, 100 ms at a time and 50 times at most, for the service to reach `state`; true when it did.
bool WaitForServiceState(ICycleOperations& ops, const QString& service,
                         quillon::platform::ServiceState state);

// Brings the database online, trying again every few seconds for about two minutes while the server does not
// answer (it may be restarting). When it stays offline, says in one line that the database is in shutdown
// and where; false then.
bool BringDataBaseOnline(ICycleOperations& ops, ICycleObserver& observer, const QString& db);

// Wraps the operations of an attempt, e.g. to stop it at a known point in tests.
using TOperationsDecorator =
    std::function<std::unique_ptr<ICycleOperations>(ICycleOperations& inner, ICycleObserver& observer)>;

// The separator line, the step's title (shown and logged) and an empty line.
void StepBanner(ICycleObserver& observer, const QString& title);
