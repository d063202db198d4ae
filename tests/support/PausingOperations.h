#pragma once

#include "ForwardingOperations.h"

// Stops an attempt at a named point so that a test can kill or signal the program there: after the
// journal records a stage (its name), at the validation ("validation", "online-validation"), at the first
// line of the backup or the restore ("backup-running", "restore-running"), before the archive is awaited
// ("compression"), before its test is ("archive-test") and once the backup it holds is deleted
// ("source-deleted"). "point" waits
// until the process is killed, "point:ms" that long. Built only into the test build of the program.
class TPausingOperations : public TForwardingOperations {
public:
    // `wanted` as "point" or "point:ms".
    TPausingOperations(ICycleOperations& inner, ICycleObserver& observer, QString wanted);

    bool ValidateDataBase(const QString& db) override;
    TOnlineValidation ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) override;
    bool BackupDataBase(const QString& db, const QString& backupFile, const TIBBackupOptions& options,
                        const TLineSink& onLine) override;
    bool RestoreDataBase(const QString& db, const QString& backupFile, const TIBRestoreOptions& options,
                         int pageBuffers, int pageSize, const TLineSink& onLine) override;
    void SaveJournal(const QString& path, const TCycleJournal& journal) override;
    void StrictDelete(const QString& path) override;
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32 level) override;

    void PauseAt(const QString& point);

private:
    TLineSink PauseOnFirstLine(const QString& point, const TLineSink& onLine);

    ICycleObserver& FObserver;
    QString FPoint;
    int FMs = 0;
};

// The decorator of the test build: pauses where QUILLON_PAUSE_AT says, or nothing when it is not set.
TOperationsDecorator PausingDecoratorFromEnvironment();
