#pragma once

#include "CycleJournal.h"
#include "CycleOperations.h"
#include "CycleOutcome.h"
#include "CycleSettings.h"
#include "GbakOutput.h"
#include "JournalKeeper.h"
#include "ResultCodes.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>

// The backup/restore cycle of one dossier: stop its service, shut the database down, move it aside,
// validate, back up, restore into a fresh file, configure it, swap it in (or roll back), archive the
// backup, bring the database online and restart the service, then test the archive, move it and prune the
// archives. A journal left by a killed attempt is repaired first, and that attempt ends there.
class TBackupCycle {
public:
    TBackupCycle(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer);

    TCycleOutcome Run();
    // Only repairs what a killed attempt left, then ends: the journal at `journalPath`, by default the
    // database's own.
    TCycleOutcome Recover(const QString& journalPath = {});

private:
    using ServiceState = quillon::platform::ServiceState;

    // The paths and state of one run.
    struct TRunState {
        QString D;
        QString backupDirectory;
        QString workFolder;
        QString tmpFile;
        QString gbkFile;
        QString controlFile;
        bool controlWritten = false;
        QString oldFile;
        QString newFile;
        QString newFileId; // the restored file's, checked again once renamed into D
        QString archivePath;
        QString propertiesCopy;
        QString keptDataBase;
        QStringList archiveList; // what goes into the archive, in order
        bool stoppedByCycle = false;
        int pageSize = 4096;
        TDataBaseHeader header; // the original's, read before the service is stopped
        QString owner;
        bool archivePending = false; // the journal stays for the next attempt to finish the archive
        // The archive being written during the restore, and the work files made for it.
        std::unique_ptr<IArchiveTask> archiveTask;
        bool gbkLinked = false;
        bool propertiesCopied = false;
        bool keptLinked = false;
        // Committed, its archive (written already in the usual order) finished after the restart.
        bool archiveAfterRestart = false;
        std::optional<TArchiveResult> archiveWritten;
        // Validated while it served: the file moved aside is not validated again.
        bool validatedOnline = false;
        bool offline = false;
        bool serviceDown = false; // the service the cycle stopped is not running again yet
        TGbakOutput backupOutput;
    };

    TCycleOutcome Attempt(bool recoverOnly, const QString& journalPath);
    void Steps(bool recoverOnly, const QString& journalPath);
    // The archive a previous attempt left over, finished first; kept aside in the work folder when that
    // fails again, so that this attempt can go on.
    void FinishPendingArchive(const QString& journalPath, const TCycleJournal& journal);
    // Where the old database a pending archive left was renamed; empty when none was.
    QString KeepOldDataBaseAside(const TCycleJournal& journal);
    // What the program wrote of the journal in its index when it opened it; none without one.
    std::optional<TJournalIndex::TEntry> IndexEntry(const QString& journalPath) const;
    // What a journal found for this dossier may name.
    TJournalBounds Bounds(const std::optional<TJournalIndex::TEntry>& indexed) const;
    // From the outside in: each part runs the next and, however it is left, its own always-run block.
    void PrepareWorkPaths();
    void RefuseLeftWorkFiles();  // then the guarded steps
    void ForgetWorkFiles();      // always: the archive stopped, the journal removed
    void GuardedSteps();         // errors end the attempt with 11
    void ShutDownDataBase();     // then the steps while it is down
    void BringBackOnline();      // always: database online, service restarted
    void MoveAsideAndValidate(); // then the backup and restore
    void CommitOrRollBack();     // always: the new file swapped in and archived, or the original back
    void RollBackFiles();
    void BackupAndRestore();     // then the work files for the archive
    void KeepBackupForArchive(); // always: the backup and the properties copy into the work folder

    // The database opens and belongs to the cycle's account; else the result is set and nothing is touched.
    bool DataBaseAnswers();
    void SayHeaderChange();
    // The sweep and the online validation while the application runs; false when they found errors.
    bool ValidateBeforeStop();
    bool StopService();
    bool EnoughDiskSpace();
    // Starts the archive from the finished backup and old database while the restore runs.
    void StartCompression();
    void StopCompression();
    // In the usual order the database waits offline for 7-Zip to write the archive; false when it did not.
    bool WaitForTheArchive();
    // After the restart: the archive written (with the archive after the restart), tested, its files deleted,
    // moved and the older ones pruned.
    void FinishArchive();
    // The archive's files stay journaled for the next attempt to finish; never raises.
    void KeepArchiveForLater();
    // Ends a failed archive: kept for the next attempt, the attempt ends ArchiveFailed; after the restart,
    // the attempt's notice says so.
    void ArchiveFailed();
    // What the backup was, for a later restore from the archive to be checked against.
    void WriteControlFile();
    void StepBanner(const QString& title);
    // Ends the step that began at the previous call (or at the shutdown) under `step`.
    void Timed(const QString& step);
    QString DataBaseFolder() const;
    // Runs a change whose failure is logged, not a reason to stop: the night's database matters more.
    void KeepGoing(const std::function<void()>& change);
    // The restored file gets the original's owner, group and permissions.
    void TakeOriginalsAccess();

    void SetResult(TCycleResult r) { FCode = Code(r); }
    bool Succeeded() const { return FCode == Code(TCycleResult::Ok); }

    TCycleSettings FSettings;
    ICycleOperations& FOps;
    ICycleObserver& FObserver;
    qint32 FCode = Code(TCycleResult::ExceptionEscaped);
    QString FArchiveFile;
    std::vector<TStepTime> FTimings;
    QElapsedTimer FStepClock;
    QString FNotice;
    TRunState FRun;
    TJournalKeeper FJournal;
};
