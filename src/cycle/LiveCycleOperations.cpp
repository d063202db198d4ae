/*
 * Carries out the cycle's and the restore's operations on the real machine: services, files, free
 * space, journals and archives. Most methods pass their arguments straight to a platform, Qt or
 * project function, so the decisions stay with the caller. The connection held by FIB names the
 * server for service calls, and FJournalIndex, when not empty, is updated along with the journals
 * saved and removed. Failure is told in more than one way: a false or -1 result, or an exception
 * as in MakeFolder.
 */
#include "LiveCycleOperations.h"

#include "ArchiveJob.h"
#include "ArchiveRotation.h"
#include "Clock.h"
#include "DriveSpace.h"
#include "FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Adapts TArchiveJob to IArchiveTask. The job is held by value, so it is destroyed together with
// the task.
class TArchiveTask : public IArchiveTask {
public:
    TArchiveTask(const QStringList& files, const QString& archive, quint32 level, const QString& password)
        : FJob(files, archive, level, password) {}
    TArchiveResult Wait() override { return FJob.Wait(); }
    void Stop() override { FJob.Stop(); }

private:
    TArchiveJob FJob;
};

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

// FIB's log lines reach the observer through a captured reference, so the observer must outlive
// this object.
TLiveCycleOperations::TLiveCycleOperations(TIBConnection connection, ICycleObserver& observer,
                                           QString archivePassword, QString journalIndex)
    : FIB(std::move(connection), [&observer](const QString& line) { observer.Log(line); }),
      FArchivePassword(std::move(archivePassword)), FJournalIndex(std::move(journalIndex)) {}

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
    // A folder counts as present too, unlike in IsFile; a dangling symbolic link does not, since
    // QFileInfo follows links.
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
    // -1 already means unknown, so a count beyond the signed range is capped: a plain cast would
    // turn 2^64 - 1 into -1.
    return bytes > std::uint64_t(INT64_MAX) ? INT64_MAX : qint64(bytes);
}

bool TLiveCycleOperations::IsNetworkFolder(const QString& folder) {
    return quillon::platform::IsNetworkFolder(Native(folder));
}

void TLiveCycleOperations::MakeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1").arg(folder));
}

void TLiveCycleOperations::MakeBackupDirectory(const QString& folder) {
    CreateBackupDirectory(folder);
}

bool TLiveCycleOperations::Rename(const QString& from, const QString& to) {
    // QFile::rename does not overwrite: it returns false when the target exists.
    return QFile::rename(from, to);
}

bool TLiveCycleOperations::Remove(const QString& path) {
    return QFile::remove(path);
}

// The leading :: reaches the free function; without it the method would call itself endlessly. The
// next four methods depend on it too.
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
    return TCycleJournal::Load(path);
}

void TLiveCycleOperations::SaveJournal(const QString& path, const TCycleJournal& journal) {
    // The index is updated before the journal is written: a stop in between leaves an entry
    // without a journal, not a journal the index does not know.
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Add({journal.Dossier, journal.DataBase, path});
    journal.Save(path);
}

bool TLiveCycleOperations::RemoveJournal(const QString& path) {
    // A file already gone counts as removed, so its index entry is still cleared. If deletion
    // fails, the entry stays and keeps pointing at the journal.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Remove(path);
    return true;
}

std::unique_ptr<IArchiveTask> TLiveCycleOperations::StartArchive(const QStringList& files,
                                                                 const QString& archive, quint32 level) {
    return std::make_unique<TArchiveTask>(files, archive, level, FArchivePassword);
}

TArchiveResult TLiveCycleOperations::TestArchive(const QString& archive) {
    TArchiveWriter writer;
    // Must be the password StartArchive gives its task, or a protected archive could not be read
    // back.
    writer.SetPassword(FArchivePassword);
    return writer.Test(archive);
}

void TLiveCycleOperations::PruneArchives(const QString& dir, int backupMax) {
    T7zFiles scratch;
    PurgeArchives(dir, backupMax, scratch);
}

QDateTime TLiveCycleOperations::Now() {
    return Clock::currentDateTime();
}
