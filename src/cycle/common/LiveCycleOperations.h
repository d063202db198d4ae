#pragma once

#include "ArchiveRetention.h"
#include "CycleOperations.h"
#include "HeldFolder.h"
#include "IBOperations.h"

#include <vector>

// The cycle's operations on the real server, services, files and 7-Zip.
class TLiveCycleOperations : public ICycleOperations {
public:
    // Every line the server prints goes to `observer`'s log. A password encrypts the archives written and
    // opens them to test them. Journals are listed in `journalIndex`, when given, and kept beside it; whose
    // each archive is is remembered in `archiveLedger`. `backupDirShared`: another dossier keeps its archives
    // in the same folder, an archive that cannot be read may be its.
    TLiveCycleOperations(TIBConnection connection, ICycleObserver& observer, QString archivePassword = {},
                         QString journalIndex = {}, QString archiveLedger = {}, bool backupDirShared = false);

    // The pruning keeps archives by age instead of the count when these rules are set.

    bool CheckCredentials() override { return FIB.CheckCredentials(); }
    std::optional<TDataBaseHeader> ReadHeader(const QString& db) override { return FIB.ReadHeader(db); }
    QString DataBaseOwner(const QString& db) override { return FIB.DataBaseOwner(db); }
    bool CreateDataBase(const QString& db) override { return FIB.CreateDataBase(db); }
    bool SetDataBaseOnline(const QString& db, bool online) override {
        return FIB.SetDataBaseOnline(db, online);
    }
    bool ValidateDataBase(const QString& db) override { return FIB.ValidateDataBase(db); }
    TOnlineValidation ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) override {
        return FIB.ValidateDataBaseOnline(db, lockTimeoutSeconds);
    }
    bool BackupDataBase(const QString& db, const QString& backupFile, const TIBBackupOptions& options,
                        const TLineSink& onLine) override {
        return FIB.BackupDataBase(db, backupFile, options, onLine);
    }
    bool RestoreDataBase(const QString& db, const QString& backupFile, const TIBRestoreOptions& options,
                         int pageBuffers, int pageSize, const TLineSink& onLine) override {
        return FIB.RestoreDataBase(db, backupFile, options, pageBuffers, pageSize, onLine);
    }
    bool ConfigureDataBase(const QString& db, int pageBuffers, bool readOnly) override {
        return FIB.ConfigureDataBase(db, pageBuffers, readOnly);
    }

    bool ServerReachable() override;
    bool BackupPages(const QString& db, const QString& file, int level, const TLineSink& onLine) override {
        return FIB.BackupPages(db, file, level, onLine);
    }
    bool RestorePages(const QString& db, const QStringList& files, const TLineSink& onLine) override {
        return FIB.RestorePages(db, files, onLine);
    }
    bool EndBackup(const QString& db) override { return FIB.EndBackup(db); }
    ServiceState QueryServiceState(const QString& service) override;
    void StopService(const QString& service) override;
    void StartService(const QString& service) override;
    void Sleep(int ms) override;

    bool Exists(const QString& path) override;
    bool IsFile(const QString& path) override;
    qint64 FileSize(const QString& path) override;
    qint64 FreeSpace(const QString& folder) override;
    bool IsNetworkFolder(const QString& folder) override;
    void MakeFolder(const QString& folder) override;
    void MakeWorkFolder(const QString& folder) override;
    void HoldFolders(const QString& database, const QString& workFolder) override;
    void CheckFolderKept(const QString& folder, const QString& reference) override;
    void MakeBackupDirectory(const QString& folder) override;
    bool Rename(const QString& from, const QString& to) override;
    bool Remove(const QString& path) override;
    void StrictMove(const QString& from, const QString& to) override;
    void StrictCopy(const QString& from, const QString& to) override;
    void StrictDelete(const QString& path) override;
    bool HardLink(const QString& target, const QString& link) override;
    bool SameFile(const QString& a, const QString& b) override;
    std::optional<TCycleJournal> LoadJournal(const QString& path) override;
    void SaveJournal(const QString& path, const TCycleJournal& journal) override;
    bool RemoveJournal(const QString& path) override;
    void FlushFile(const QString& path) override;
    void FlushFolder(const QString& folder) override;
    void MakePrivate(const QString& path) override;
    bool CopyOwnerAndMode(const QString& from, const QString& to) override;
    QString PlainFileId(const QString& path) override;
    void WriteFile(const QString& path, const QByteArray& contents) override;
    QByteArray ReadFile(const QString& path, qint64 most) override;

    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32 level) override;
    TArchiveResult TestArchive(const QString& archive) override;
    TArchiveResult ListArchive(const QString& archive, TArchiveItems& items) override;
    TArchiveResult ExtractArchive(const QString& archive, const QStringList& items, const QString& folder,
                                  const QString& ownerLike) override;
    void PruneArchives(const QString& dir, int backupMax, const TRetention& rules, const QString& database,
                       const QString& stored) override;
    void PrunePoints(const QString& dir, int days, const QString& database, const QString& stored) override;
    void RecordArchive(const QString& archive) override;

    QDateTime Now() override;

private:
    // Holds `folder` from here on; with `kept`, only a folder no other account may write. Raises EInOutError.
    void Hold(const QString& folder, bool kept);
    // `path` as the files are reached: through the deepest folder held that holds it, else as it is.
    QString At(const QString& path) const;
    std::string NativeAt(const QString& path) const;
    // A system's words with the paths of the folders held as people know them.
    QString Told(const std::string& words) const;
    TArchiveResult Said(TArchiveResult result) const;

    TIBOperations FIB;
    ICycleObserver& FObserver;
    QString FArchivePassword;
    QString FJournalIndex;
    QString FArchiveLedger;
    bool FBackupDirShared;
    // Folders another account may write or rename, opened once: the database server's is given the real
    // paths, the program reaches them through these.
    struct THeld {
        QString Folder; // clean, absolute
        quillon::platform::HeldFolder Handle;
    };
    std::vector<THeld> FHeld;
};
