#include "LiveCycleOperations.h"

#include "ArchiveCatalog.h"
#include "ArchiveJob.h"
#include "ArchiveRotation.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DataBasePath.h"
#include "DriveSpace.h"
#include "FileOperations.h"
#include "FileSafety.h"
#include "IBService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

class TArchiveTask : public IArchiveTask {
public:
    TArchiveTask(const QStringList& files, const QString& archive, quint32 level, const QString& password)
        : FJob(files, archive, level, password) {}
    void Hurry() override { FJob.Hurry(); }
    void HurryWriting() override { FJob.HurryWriting(); }
    TArchiveResult Wait() override { return FJob.Wait(); }
    TArchiveResult Tested() override { return FJob.Tested(); }
    void Stop() override { FJob.Stop(); }

private:
    TArchiveJob FJob;
};

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void Raise(const QString& what, const std::string& why) {
    throw EInOutError(what + QStringLiteral(" : ") + QString::fromLocal8Bit(why.c_str()));
}

} // namespace

TLiveCycleOperations::TLiveCycleOperations(TIBConnection connection, ICycleObserver& observer,
                                           QString archivePassword, QString journalIndex,
                                           QString archiveLedger, bool backupDirShared)
    : FIB(std::move(connection), [&observer](const QString& line) { observer.Log(line); }),
      FObserver(observer), FArchivePassword(std::move(archivePassword)),
      FJournalIndex(std::move(journalIndex)), FArchiveLedger(std::move(archiveLedger)),
      FBackupDirShared(backupDirShared) {}

bool TLiveCycleOperations::ServerReachable() {
    const TIBConnection& c = FIB.Connection();
    try {
        TIBService(c.Serveur, c.Port, c.User, c.Password).Detach();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

ICycleOperations::ServiceState TLiveCycleOperations::QueryServiceState(const QString& service) {
    return quillon::platform::QueryServiceState(FIB.Connection().Serveur.toStdString(),
                                                service.toStdString());
}

void TLiveCycleOperations::StopService(const QString& service) {
    quillon::platform::StopServiceAndWait(FIB.Connection().Serveur.toStdString(), service.toStdString());
}

void TLiveCycleOperations::StartService(const QString& service) {
    quillon::platform::StartServiceAndWait(FIB.Connection().Serveur.toStdString(), service.toStdString());
}

void TLiveCycleOperations::Sleep(int ms) {
    QThread::msleep(ulong(ms));
}

bool TLiveCycleOperations::Exists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool TLiveCycleOperations::IsFile(const QString& path) {
    return QFileInfo(path).isFile();
}

qint64 TLiveCycleOperations::FileSize(const QString& path) {
    return FileSizeOf(path);
}

qint64 TLiveCycleOperations::FreeSpace(const QString& folder) {
    std::uint64_t bytes = 0;
    if (!quillon::platform::FreeSpaceOf(Native(folder), bytes))
        return -1;
    return bytes > std::uint64_t(INT64_MAX) ? INT64_MAX : qint64(bytes);
}

bool TLiveCycleOperations::IsNetworkFolder(const QString& folder) {
    return quillon::platform::IsNetworkFolder(Native(folder));
}

void TLiveCycleOperations::MakeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1").arg(folder));
}

void TLiveCycleOperations::MakeWorkFolder(const QString& folder) {
    std::string error;
    if (!quillon::platform::MakeWorkFolder(Native(QDir::cleanPath(folder)), error))
        Raise(QStringLiteral("Dossier de travail refusé"), error);
}

void TLiveCycleOperations::CheckFolderKept(const QString& folder, const QString& reference) {
    std::string error;
    if (!quillon::platform::FolderKeptFromOthers(Native(folder), Native(reference), error))
        Raise(QStringLiteral("Dossier refusé"), error);
}

void TLiveCycleOperations::MakeBackupDirectory(const QString& folder) {
    CreateBackupDirectory(folder);
}

bool TLiveCycleOperations::Rename(const QString& from, const QString& to) {
    // Never a copy: one killed half-way would leave a partial database under the name of a whole one.
    std::string error;
    return quillon::platform::RenameNoReplace(Native(from), Native(to), error);
}

bool TLiveCycleOperations::Remove(const QString& path) {
    return QFile::remove(path);
}

void TLiveCycleOperations::StrictMove(const QString& from, const QString& to) {
    ::StrictMove(from, to);
}

void TLiveCycleOperations::StrictCopy(const QString& from, const QString& to) {
    ::StrictCopy(from, to);
}

void TLiveCycleOperations::StrictDelete(const QString& path) {
    ::StrictDelete(path);
}

bool TLiveCycleOperations::HardLink(const QString& target, const QString& link) {
    return ::HardLink(target, link);
}

bool TLiveCycleOperations::SameFile(const QString& a, const QString& b) {
    return ::SameFile(a, b);
}

std::optional<TCycleJournal> TLiveCycleOperations::LoadJournal(const QString& path) {
    return LoadOwnJournal(path, FJournalIndex);
}

void TLiveCycleOperations::SaveJournal(const QString& path, const TCycleJournal& journal) {
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Add({journal.Dossier, journal.DataBase, path, journal.StoppedService});
    if (const QString folder = QFileInfo(path).absolutePath(); !QFileInfo(folder).isDir())
        CreateBackupDirectory(folder);
    journal.Save(path);
}

bool TLiveCycleOperations::RemoveJournal(const QString& path) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Remove(path);
    return true;
}

void TLiveCycleOperations::FlushFile(const QString& path) {
    std::string error;
    if (!quillon::platform::FlushFile(Native(path), error))
        Raise(QStringLiteral("Écriture sur disque impossible de ") + path, error);
}

void TLiveCycleOperations::FlushFolder(const QString& folder) {
    std::string error;
    if (!quillon::platform::FlushFolder(Native(QDir::cleanPath(folder)), error))
        Raise(QStringLiteral("Écriture sur disque impossible du dossier ") + folder, error);
}

void TLiveCycleOperations::MakePrivate(const QString& path) {
    std::string error;
    if (!quillon::platform::MakeOwnerOnly(Native(QDir::cleanPath(path)), error))
        Raise(QStringLiteral("Droits d'accès impossibles à restreindre sur ") + path, error);
}

bool TLiveCycleOperations::CopyOwnerAndMode(const QString& from, const QString& to) {
    std::string error;
    bool ownerKept = false;
    if (!quillon::platform::CopyOwnerAndMode(Native(from), Native(to), ownerKept, error))
        Raise(QStringLiteral("Droits d'accès de %1 impossibles à donner à %2").arg(from, to), error);
    return ownerKept;
}

QString TLiveCycleOperations::PlainFileId(const QString& path) {
    std::string error;
    quillon::platform::FileIdentity id;
    if (!quillon::platform::PlainFileIdentity(Native(path), id, error)) {
        FObserver.Log(QString::fromLocal8Bit(error.c_str()));
        return {};
    }
    return QStringLiteral("%1:%2").arg(id.Device).arg(id.Inode);
}

void TLiveCycleOperations::WriteFile(const QString& path, const QByteArray& contents) {
    std::string error;
    // In the work folder, whose parent the server's account writes: a link put in the file's place is
    // replaced, never written through.
    if (!quillon::platform::ReplaceWithNewFile(Native(path), contents.toStdString(), 0600, error))
        throw EInOutError(
            QStringLiteral("Impossible d'écrire %1 : %2").arg(path, QString::fromLocal8Bit(error.c_str())));
}

std::unique_ptr<IArchiveTask> TLiveCycleOperations::StartArchive(const QStringList& files,
                                                                 const QString& archive, quint32 level) {
    return std::make_unique<TArchiveTask>(files, archive, level, FArchivePassword);
}

TArchiveResult TLiveCycleOperations::ListArchive(const QString& archive, TArchiveItems& items) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    return writer.List(archive, items);
}

TArchiveResult TLiveCycleOperations::ExtractArchive(const QString& archive, const QStringList& items,
                                                    const QString& folder, const QString& ownerLike) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    TArchiveResult r = writer.Extract(archive, items, folder);
    if (!r.Ok())
        return r;
    const auto failed = [&r](const QString& what, const std::string& error) {
        r.Status = TArchiveResult::TStatus::Failed;
        r.Words = what + QStringLiteral(" : ") + QString::fromLocal8Bit(error.c_str());
        return r;
    };
    std::vector<std::string> names;
    for (const QString& item : items)
        names.push_back(Native(item));
    // The folder stays ours, root acts on what it holds: the server only passes through it.
    std::string error;
    if (!quillon::platform::HandOverWorkFiles(Native(ownerLike), Native(QDir::cleanPath(folder)), names,
                                              error))
        return failed(QStringLiteral("Impossible de donner les fichiers de %1 au propriétaire de %2")
                          .arg(folder, ownerLike),
                      error);
    return r;
}

TArchiveResult TLiveCycleOperations::TestArchive(const QString& archive) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    return writer.Test(archive);
}

void TLiveCycleOperations::PruneArchives(const QString& dir, int backupMax, const TRetention& rules,
                                         const QString& database, const QString& stored) {
    TArchiveLedger ledger(FArchiveLedger, FArchivePassword,
                          [this](const QString& line) { FObserver.Log(line); });
    T7zFiles scratch;
    const auto left = [&](const TArchiveIdentity& id, const QString& name) {
        TArchiveEntry e;
        e.Owner = OwnerOf(id, database);
        e.Source = id.Source;
        FObserver.Log(QStringLiteral("Archive laissée (%1) : %2").arg(OwnerText(e), name));
    };
    PurgeArchives(dir, backupMax, scratch, ::StrictDelete,
                  CountedInFolder(dir, database, ledger, FBackupDirShared, left), rules, Now(), stored);
}

void TLiveCycleOperations::RecordArchive(const QString& archive) {
    TArchiveLedger(FArchiveLedger, FArchivePassword, [this](const QString& line) {
        FObserver.Log(line);
    }).Record(archive);
}

QDateTime TLiveCycleOperations::Now() {
    return Clock::currentDateTime();
}
