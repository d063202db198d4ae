#pragma once

#include "ArchiveJob.h"
#include "ArchiveRotation.h"
#include "CycleJournal.h"
#include "ResultCodes.h"
#include "ServiceControl.h"
#include "TGFixThread.h"

#include <functional>
#include <memory>

// The backup/restore cycle of one dossier: stop its service, shut the database down, move it aside,
// validate, back up, restore into a fresh file, configure it, swap it in (or roll back), archive the
// backup, prune the archives, bring the database online and restart the service.
class TBaseBackRestBravikThread : public TGFixThread {
public:
    TBaseBackRestBravikThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                              QString TavoService, QString Serveur, QString DataBase, int Port,
                              bool DoValidate, quint32 PageBuffers, qint32 BACKUP_Max, QString Backup_Dir,
                              qint32 BACKUP_WITH_OLD_IB, qint32 BACKUP_Compression_7Z, QString PropertiesFile,
                              TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended);

    QString GetErrorLibelle(qint32 ret) const override;

    // The archive this cycle put into the backup directory, empty when none; read once it has ended.
    QString ArchiveFile() const { return FArchiveFile; }
    // Only repair what a killed attempt left (its journal), then end.
    void SetRecoverOnly(bool recoverOnly) { FRecoverOnly = recoverOnly; }

    static constexpr int ServicePolls = 50;
    static constexpr int ServicePollMs = 100;

protected:
    void Execute() override;
    void DoServiceProgress(const QString& Text) override;

    // 0 when the archive was written, read back whole and the listed files deleted, 1 when that failed.
    // An archive that cannot be created at all raises.
    qint32 CompressFiles(const QStringList& Files, const QString& ArchiveName);
    // The rest of CompressFiles once the archive is written: read back, then the files deleted.
    qint32 CheckArchive(const QStringList& Files, const QString& ArchiveName);

    // The operating system's rename, its outcome reported.
    virtual bool PlainRename(const QString& from, const QString& to);
    // Reads the archive back with 7-Zip; raises when it is damaged.
    virtual void TestArchive(const QString& ArchiveName);

    bool FDoValidate;
    QString FTavoService;
    qint32 FBACKUP_MAX;
    QString FBackup_Dir;
    T7zFiles F7zFiles;
    qint32 FBACKUP_WITH_OLD_IB;
    qint32 FBACKUP_Compression_7Z;
    QString FPropertiesFile;
    QString FArchiveFile;
    bool FRecoverOnly = false;

    // Free bytes on the file system of a folder (-1 when unknown) and whether it is a network one.
    std::function<qint64(const QString& folder)> FDriveFreeSpace;
    std::function<bool(const QString& folder)> FIsNetworkFolder;

private:
    using ServiceState = quillon::platform::ServiceState;

    // The paths and state of one run of Execute.
    struct TCycleState {
        QString D;
        QString journalPath;
        QString backupDirectory;
        QString workFolder;
        QString tmpFile;
        QString gbkFile;
        QString oldFile;
        QString newFile;
        QString archivePath;
        QString propertiesCopy;
        QString keptDataBase;
        QStringList archiveList; // what goes into the archive, in order
        bool stoppedByCycle = false;
        int pageSize = 4096;
        TCycleJournal journal;
        bool journalWritten = false;
        // The archive being written during the restore, and the work files made for it.
        std::unique_ptr<TArchiveJob> archiveJob;
        bool gbkLinked = false;
        bool propertiesCopied = false;
        bool keptLinked = false;
    };

    // The cycle's sections and their always-run blocks, outer to inner.
    void PrepareWorkPaths();
    void OuterSection();
    void OuterBlock(); // frees the archive list, removes the journal
    void CatcherSection();
    bool StopService();
    bool EnoughDiskSpace();
    void RestartSection();
    void BlockR(); // database online, service restarted
    void CommitSection();
    void BlockK(); // commit, or roll back
    void RollBackFiles();
    void FinaliseSection();
    void BlockF(); // backup and properties copy into the work folder
    // Starts the archive from the finished backup and old database while the restore runs.
    void StartCompression();
    void StopCompression();

    // The journal at `stage`, written before the cycle goes on.
    void WriteJournal(TJournalStage stage);
    // A point where tests stop the cycle (QUILLON_PAUSE_AT); nothing otherwise.
    void PausePoint(const QString& point);

    void SetResult(TCycleResult r) { SetReturnValue(Code(r)); }
    bool Succeeded() const { return ReturnValue() == Code(TCycleResult::Ok); }
    // Waits, 100 ms at a time and 50 times at most, for the service to reach `state`; true when it did.
    bool PollServiceState(const QString& name, ServiceState state);
    // Whether the last restore wrote back what the last backup (now `BackupFile`) read; logs why not.
    bool RestoreMatchesBackup(const QString& BackupFile);

    // Repairs what a killed cycle left, as its journal tells; true when nothing is left to do and the
    // journal is gone.
    bool Recover(const QString& journalPath, const TCycleJournal& j);
    bool RollBack(const TCycleJournal& j);
    bool RollForward(const TCycleJournal& j);
    bool RemoveWorkFiles(const QStringList& files);
    void RecoveryLog(const QString& text);

    TCycleState FRun;
    QString FPauseOnOutput; // a pause point at the next line of the server's output
};
