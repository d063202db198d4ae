/*
 * Hands each ICycleOperations call, with its arguments unchanged, to the object given at
 * construction and returns that object's result. A subclass overrides the calls it wants to alter
 * and reaches the wrapped object through FInner, as TPausingOperations does; wrappers can be
 * stacked, since the inner object may itself be one. Nothing is cached or caught here, so failure
 * results and exceptions reach the caller as the inner object produced them. Calls the inner
 * object makes on itself don't come back through the wrapper.
 */
#pragma once

#include "CycleOperations.h"

// Operations that pass every call to others; tests override the few they change.
class TForwardingOperations : public ICycleOperations {
public:
    // Keeps a reference and takes no ownership: the inner object must outlive this one.
    explicit TForwardingOperations(ICycleOperations& inner) : FInner(inner) {}

    // The override keyword on each forwarder turns a changed interface signature into a compile
    // error here. A virtual method added with a default body gives no such error and needs a
    // forwarder by hand, or calls would run that default instead of the inner object's version.
    bool CheckCredentials() override { return FInner.CheckCredentials(); }
    std::optional<TDataBaseHeader> ReadHeader(const QString& db) override { return FInner.ReadHeader(db); }
    QString DataBaseOwner(const QString& db) override { return FInner.DataBaseOwner(db); }
    bool CreateDataBase(const QString& db) override { return FInner.CreateDataBase(db); }
    bool SetDataBaseOnline(const QString& db, bool online) override {
        return FInner.SetDataBaseOnline(db, online);
    }
    bool ValidateDataBase(const QString& db) override { return FInner.ValidateDataBase(db); }
    TOnlineValidation ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) override {
        return FInner.ValidateDataBaseOnline(db, lockTimeoutSeconds);
    }
    // The sink is passed on as it came. A subclass that wants to see or delay the lines wraps it
    // in a sink of its own before forwarding, as TPausingOperations does.
    bool BackupDataBase(const QString& db, const QString& backupFile, const TIBBackupOptions& options,
                        const TLineSink& onLine) override {
        return FInner.BackupDataBase(db, backupFile, options, onLine);
    }
    // pageBuffers and pageSize are neighbouring ints, so swapping them in an override would
    // compile without a word: buffers come first, then size.
    bool RestoreDataBase(const QString& db, const QString& backupFile, const TIBRestoreOptions& options,
                         int pageBuffers, int pageSize, const TLineSink& onLine) override {
        return FInner.RestoreDataBase(db, backupFile, options, pageBuffers, pageSize, onLine);
    }
    bool ConfigureDataBase(const QString& db, int pageBuffers, bool readOnly) override {
        return FInner.ConfigureDataBase(db, pageBuffers, readOnly);
    }
    bool ServerReachable() override { return FInner.ServerReachable(); }
    bool BackupPages(const QString& db, const QString& file, int level, const TLineSink& onLine) override {
        return FInner.BackupPages(db, file, level, onLine);
    }
    bool RestorePages(const QString& db, const QStringList& files, const TLineSink& onLine) override {
        return FInner.RestorePages(db, files, onLine);
    }
    bool EndBackup(const QString& db) override { return FInner.EndBackup(db); }
    ServiceState QueryServiceState(const QString& service) override {
        return FInner.QueryServiceState(service);
    }
    void StopService(const QString& service) override { FInner.StopService(service); }
    void StartService(const QString& service) override { FInner.StartService(service); }
    // Sleep and Now are forwarded separately. A subclass that replaces one still gets the other
    // from the inner object, so a faked Sleep does not by itself move the time that Now returns.
    void Sleep(int ms) override { FInner.Sleep(ms); }
    bool Exists(const QString& path) override { return FInner.Exists(path); }
    bool IsFile(const QString& path) override { return FInner.IsFile(path); }
    qint64 FileSize(const QString& path) override { return FInner.FileSize(path); }
    qint64 FreeSpace(const QString& folder) override { return FInner.FreeSpace(folder); }
    bool IsNetworkFolder(const QString& folder) override { return FInner.IsNetworkFolder(folder); }
    void MakeFolder(const QString& folder) override { FInner.MakeFolder(folder); }
    void MakeWorkFolder(const QString& folder) override { FInner.MakeWorkFolder(folder); }
    void HoldFolders(const QString& database, const QString& workFolder) override {
        FInner.HoldFolders(database, workFolder);
    }
    void CheckFolderKept(const QString& folder, const QString& reference) override {
        FInner.CheckFolderKept(folder, reference);
    }
    void MakeBackupDirectory(const QString& folder) override { FInner.MakeBackupDirectory(folder); }
    bool Rename(const QString& from, const QString& to) override { return FInner.Rename(from, to); }
    bool Remove(const QString& path) override { return FInner.Remove(path); }
    void StrictMove(const QString& from, const QString& to) override { FInner.StrictMove(from, to); }
    void StrictCopy(const QString& from, const QString& to) override { FInner.StrictCopy(from, to); }
    void StrictDelete(const QString& path) override { FInner.StrictDelete(path); }
    bool HardLink(const QString& target, const QString& link) override {
        return FInner.HardLink(target, link);
    }
    bool SameFile(const QString& a, const QString& b) override { return FInner.SameFile(a, b); }
    // A subclass that keeps journals elsewhere must override LoadJournal, SaveJournal and
    // RemoveJournal together: each is forwarded on its own, and one left out would still act on
    // the inner object's journal.
    std::optional<TCycleJournal> LoadJournal(const QString& path) override {
        return FInner.LoadJournal(path);
    }
    void SaveJournal(const QString& path, const TCycleJournal& journal) override {
        FInner.SaveJournal(path, journal);
    }
    bool RemoveJournal(const QString& path) override { return FInner.RemoveJournal(path); }
    void FlushFile(const QString& path) override { FInner.FlushFile(path); }
    void FlushFolder(const QString& folder) override { FInner.FlushFolder(folder); }
    void MakePrivate(const QString& path) override { FInner.MakePrivate(path); }
    bool CopyOwnerAndMode(const QString& from, const QString& to) override {
        return FInner.CopyOwnerAndMode(from, to);
    }
    QString PlainFileId(const QString& path) override { return FInner.PlainFileId(path); }
    void WriteFile(const QString& path, const QByteArray& contents) override {
        FInner.WriteFile(path, contents);
    }
    QByteArray ReadFile(const QString& path, qint64 most) override { return FInner.ReadFile(path, most); }
    // Ownership of the task goes to the caller. Later calls such as Wait and Stop go straight to
    // that task and bypass this class, so a subclass that wants to step in there must return a
    // wrapped task.
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32 level) override {
        return FInner.StartArchive(files, archive, level);
    }
    TArchiveResult TestArchive(const QString& archive) override { return FInner.TestArchive(archive); }
    TArchiveResult ListArchive(const QString& archive, TArchiveItems& items) override {
        return FInner.ListArchive(archive, items);
    }
    TArchiveResult ExtractArchive(const QString& archive, const QStringList& items, const QString& folder,
                                  const QString& ownerLike) override {
        return FInner.ExtractArchive(archive, items, folder, ownerLike);
    }
    void PruneArchives(const QString& dir, int backupMax, const TRetention& rules, const QString& database,
                       const QString& stored) override {
        FInner.PruneArchives(dir, backupMax, rules, database, stored);
    }
    void PrunePoints(const QString& dir, int days, const QString& database, const QString& stored) override {
        FInner.PrunePoints(dir, days, database, stored);
    }
    void RecordArchive(const QString& archive) override { FInner.RecordArchive(archive); }
    QDateTime Now() override { return FInner.Now(); }

protected:
    // Protected so that an override can call the inner method before, after or instead of its own
    // work. Being a reference, it stays bound to the same object for life.
    ICycleOperations& FInner;
};
