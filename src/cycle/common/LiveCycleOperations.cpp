/*
 * Carries out a cycle's operations on the real server, services, files and archives, turning paths
 * into the form they are reached by and messages back into the form people read. Hold opens a
 * folder once and keeps it in FHeld; from then on At sends a path lying in that folder through the
 * opened handle, and NativeAt gives the same as bytes for the platform calls. Told does the
 * reverse on error texts. A folder therefore has to be held before the operations meant to go
 * through it: until then its paths pass unchanged. Depending on the operation, a failure is raised
 * as EInOutError, returned as false or an empty value, or carried in an archive result.
 */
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

#include <algorithm>
#include <functional>

namespace {

// An archive job whose results go through FSaid before anyone sees them: the job was given paths
// as they are reached, and its words may quote them.
class TArchiveTask : public IArchiveTask {
public:
    using TSaid = std::function<TArchiveResult(TArchiveResult)>;
    TArchiveTask(const QStringList& files, const QString& archive, quint32 level, const QString& password,
                 TSaid said)
        : FJob(files, archive, level, password), FSaid(std::move(said)) {}
    void Hurry() override { FJob.Hurry(); }
    void HurryWriting() override { FJob.HurryWriting(); }
    TArchiveResult Wait() override { return FSaid(FJob.Wait()); }
    TArchiveResult Tested() override { return FSaid(FJob.Tested()); }
    void Stop() override { FJob.Stop(); }

private:
    TArchiveJob FJob;
    TSaid FSaid;
};

// Only the encoding changes here; a path that may lie in a held folder goes through NativeAt
// instead.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// One spelling per path, so that folders can be compared as text: from /srv, "a/../b/" gives
// "/srv/b". Links are not resolved.
QString Clean(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

// The observer is kept by reference, here and in the line sink given to FIB, so it must outlive
// this object. The connection is moved into FIB, which is why the other methods read it back from
// there.
TLiveCycleOperations::TLiveCycleOperations(TIBConnection connection, ICycleObserver& observer,
                                           QString archivePassword, QString journalIndex,
                                           QString archiveLedger, bool backupDirShared)
    : FIB(std::move(connection), [&observer](const QString& line) { observer.Log(line); }),
      FObserver(observer), FArchivePassword(std::move(archivePassword)),
      FJournalIndex(std::move(journalIndex)), FArchiveLedger(std::move(archiveLedger)),
      FBackupDirShared(backupDirShared) {}

// Opens a service connection with the cycle's account and drops it at once. The exception's reason
// is discarded, so false does not say why.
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

// The wait must not be negative: the conversion to unsigned would make it an enormous one.
void TLiveCycleOperations::Sleep(int ms) {
    QThread::msleep(ulong(ms));
}

// Can be called again for the same folder: the handle opened first stays in use, and a later call
// with `kept` only adds the check. A folder held loosely at first can so be held to the stricter
// rule afterwards.
void TLiveCycleOperations::Hold(const QString& folder, bool kept) {
    const QString clean = Clean(folder);
    const auto held =
        std::find_if(FHeld.begin(), FHeld.end(), [&](const THeld& h) { return h.Folder == clean; });
    std::string why;
    if (held != FHeld.end()) {
        if (kept && !held->Handle.KeptFromOthers(why))
            throw EInOutError(QStringLiteral("Dossier de travail refusé : ") + Told(why));
        return;
    }
    THeld h{clean, {}};
    // Opened through the folder above when that one is held: what is opened is what is inside the folder
    // checked, whatever was renamed in its path since.
    if (!h.Handle.Open(NativeAt(clean), why))
        throw EInOutError(QStringLiteral("Dossier refusé : ") + Told(why));
    if (kept && !h.Handle.KeptFromOthers(why))
        throw EInOutError(QStringLiteral("Dossier de travail refusé : ") + clean + QStringLiteral(" : ") +
                          Told(why));
    // Added only once opened and checked, so At never sends a path through a folder that was
    // refused here.
    FHeld.push_back(std::move(h));
}

// A path outside the held folders comes back exactly as given, relative ones included. An empty
// path stays empty, since Clean would turn it into the current folder.
QString TLiveCycleOperations::At(const QString& path) const {
    if (path.isEmpty() || FHeld.empty())
        return path;
    const QString clean = Clean(path);
    const THeld* deepest = nullptr;
    // The longest match wins: with /db and /db/work both held, /db/work/a.gbk goes through
    // /db/work. The slash in the comparison keeps /db/work2 out of /db/work.
    for (const THeld& h : FHeld)
        if ((clean == h.Folder || clean.startsWith(h.Folder + QLatin1Char('/'))) &&
            (!deepest || h.Folder.size() > deepest->Folder.size()))
            deepest = &h;
    if (!deepest)
        return path;
    // The +1 skips the slash: /db/work has 8 characters, so the rest of /db/work/a.gbk starts at
    // 9, "a.gbk". For the held folder itself the rest is empty.
    const QString inside = clean.mid(deepest->Folder.size() + 1);
    return QFile::decodeName(deepest->Handle.Path(QFile::encodeName(inside).toStdString()).c_str());
}

std::string TLiveCycleOperations::NativeAt(const QString& path) const {
    return Native(At(path));
}

// If /db is held and reached as /proc/self/fd/7, "/proc/self/fd/7/a" in a message becomes "/db/a".
// Text naming no held folder is left as it is.
QString TLiveCycleOperations::Told(const std::string& words) const {
    QString text = QString::fromLocal8Bit(words.c_str());
    std::vector<std::pair<QString, QString>> names;
    for (const THeld& h : FHeld) {
        // The folder's own name, then the one its files are reached by ("<name>/x" without "/x").
        names.emplace_back(QFile::decodeName(h.Handle.Path().c_str()), h.Folder);
        names.emplace_back(QFile::decodeName(h.Handle.Path("x").c_str()).chopped(2), h.Folder);
    }
    // The longest first: "/proc/self/fd/1" must not eat into "/proc/self/fd/12".
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [reached, shown] : names)
        text.replace(reached, shown);
    return text;
}

// Only the words change; the status is passed on untouched.
TArchiveResult TLiveCycleOperations::Said(TArchiveResult result) const {
    result.Words = Told(result.Words.toStdString());
    return result;
}

// Links are followed: one that leads nowhere counts as absent.
bool TLiveCycleOperations::Exists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(At(path));
}

bool TLiveCycleOperations::IsFile(const QString& path) {
    return QFileInfo(At(path)).isFile();
}

qint64 TLiveCycleOperations::FileSize(const QString& path) {
    return FileSizeOf(At(path));
}

// -1 means the space could not be read. Larger figures than qint64 holds are capped, as a plain
// conversion would make them negative and look like that failure.
qint64 TLiveCycleOperations::FreeSpace(const QString& folder) {
    std::uint64_t bytes = 0;
    if (!quillon::platform::FreeSpaceOf(NativeAt(folder), bytes))
        return -1;
    return bytes > std::uint64_t(INT64_MAX) ? INT64_MAX : qint64(bytes);
}

bool TLiveCycleOperations::IsNetworkFolder(const QString& folder) {
    return quillon::platform::IsNetworkFolder(NativeAt(folder));
}

// A folder already there is a success, and missing parents are created too.
void TLiveCycleOperations::MakeFolder(const QString& folder) {
    if (!QDir().mkpath(At(folder)))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1").arg(folder));
}

// The order matters: the parent is held, the folder is made through it, then the folder itself is
// held and must be closed to other accounts. Being deeper than its parent, it is then the one At
// picks for the files inside.
void TLiveCycleOperations::MakeWorkFolder(const QString& folder) {
    // Made inside the database's folder as it was opened: the server's account writes that one and may
    // rename things there, never this folder once it is ours.
    Hold(QFileInfo(Clean(folder)).absolutePath(), false);
    std::string error;
    if (!quillon::platform::MakeWorkFolder(NativeAt(folder), error))
        throw EInOutError(QStringLiteral("Dossier de travail refusé : ") + Told(error));
    Hold(folder, true);
}

void TLiveCycleOperations::HoldFolders(const QString& database, const QString& workFolder) {
    Hold(QFileInfo(Clean(database)).absolutePath(), false);
    // A link leading nowhere does not "exist", hence the second test: it goes to Hold to be judged
    // instead of passing for a missing folder. A work folder that is really absent is simply not
    // held.
    if (!workFolder.isEmpty() && (QFileInfo::exists(At(workFolder)) || QFileInfo(At(workFolder)).isSymLink()))
        Hold(workFolder, true);
}

// Held before it is checked, and still held after: later operations reach the very folder the
// check looked at.
void TLiveCycleOperations::CheckFolderKept(const QString& folder, const QString& reference) {
    Hold(folder, false);
    std::string error;
    if (!quillon::platform::FolderKeptFromOthers(NativeAt(folder), NativeAt(reference), error))
        throw EInOutError(QStringLiteral("Dossier refusé : ") + Told(error));
}

void TLiveCycleOperations::MakeBackupDirectory(const QString& folder) {
    CreateBackupDirectory(folder);
}

// Returns false whatever the reason and logs nothing, so the caller has to act on the result.
bool TLiveCycleOperations::Rename(const QString& from, const QString& to) {
    // Never a copy: one killed half-way would leave a partial database under the name of a whole one.
    std::string error;
    return quillon::platform::RenameNoReplace(NativeAt(from), NativeAt(to), error);
}

// Also false when there is no such file.
bool TLiveCycleOperations::Remove(const QString& path) {
    return QFile::remove(At(path));
}

// The leading :: calls the free function; without it the method would call itself. The error is
// raised again only to put the known folder names back in its text. StrictCopy and StrictDelete
// work the same way.
void TLiveCycleOperations::StrictMove(const QString& from, const QString& to) {
    try {
        ::StrictMove(At(from), At(to));
    } catch (const EInOutError& e) {
        throw EInOutError(Told(e.Message().toStdString()));
    }
}

void TLiveCycleOperations::StrictCopy(const QString& from, const QString& to) {
    try {
        ::StrictCopy(At(from), At(to));
    } catch (const EInOutError& e) {
        throw EInOutError(Told(e.Message().toStdString()));
    }
}

void TLiveCycleOperations::StrictDelete(const QString& path) {
    try {
        ::StrictDelete(At(path));
    } catch (const EInOutError& e) {
        throw EInOutError(Told(e.Message().toStdString()));
    }
}

// A failure is logged and returned, not raised, which leaves the caller free to do without the
// link.
bool TLiveCycleOperations::HardLink(const QString& target, const QString& link) {
    std::string error;
    if (quillon::platform::LinkPlainFile(NativeAt(target), NativeAt(link), error))
        return true;
    FObserver.Log(QStringLiteral("Lien physique impossible : ") + Told(error));
    return false;
}

bool TLiveCycleOperations::SameFile(const QString& a, const QString& b) {
    return ::SameFile(At(a), At(b));
}

std::optional<TCycleJournal> TLiveCycleOperations::LoadJournal(const QString& path) {
    return LoadOwnJournal(path, FJournalIndex);
}

// The index is written before the journal: a stop in between leaves an entry without its file,
// rather than a journal the index does not know.
void TLiveCycleOperations::SaveJournal(const QString& path, const TCycleJournal& journal) {
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Add({journal.Dossier, journal.DataBase, path, journal.StoppedService});
    if (const QString folder = QFileInfo(path).absolutePath(); !QFileInfo(folder).isDir())
        CreateBackupDirectory(folder);
    journal.Save(path);
}

// The reverse order of SaveJournal: the entry goes only once the file is gone, so a journal that
// could not be deleted stays listed. A file already missing counts as removed and its entry is
// still cleared.
bool TLiveCycleOperations::RemoveJournal(const QString& path) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    if (!FJournalIndex.isEmpty())
        TJournalIndex(FJournalIndex).Remove(path);
    return true;
}

void TLiveCycleOperations::FlushFile(const QString& path) {
    std::string error;
    if (!quillon::platform::FlushFile(NativeAt(path), error))
        throw EInOutError(QStringLiteral("Écriture sur disque impossible de %1 : %2").arg(path, Told(error)));
}

void TLiveCycleOperations::FlushFolder(const QString& folder) {
    std::string error;
    if (!quillon::platform::FlushFolder(NativeAt(QDir::cleanPath(folder)), error))
        throw EInOutError(
            QStringLiteral("Écriture sur disque impossible du dossier %1 : %2").arg(folder, Told(error)));
}

void TLiveCycleOperations::MakePrivate(const QString& path) {
    std::string error;
    if (!quillon::platform::MakeOwnerOnly(NativeAt(QDir::cleanPath(path)), error))
        throw EInOutError(
            QStringLiteral("Droits d'accès impossibles à restreindre sur %1 : %2").arg(path, Told(error)));
}

// False is not a failure: the call succeeded without keeping the owner. Real failures are raised.
bool TLiveCycleOperations::CopyOwnerAndMode(const QString& from, const QString& to) {
    std::string error;
    bool ownerKept = false;
    if (!quillon::platform::CopyOwnerAndMode(NativeAt(from), NativeAt(to), ownerKept, error))
        throw EInOutError(
            QStringLiteral("Droits d'accès de %1 impossibles à donner à %2 : %3").arg(from, to, Told(error)));
    return ownerKept;
}

// Device and inode as text: device 8, inode 42 gives "8:42". An empty result means the file could
// not be identified, so two empty ids must not be taken for the same file.
QString TLiveCycleOperations::PlainFileId(const QString& path) {
    std::string error;
    quillon::platform::FileIdentity id;
    if (!quillon::platform::PlainFileIdentity(NativeAt(path), id, error)) {
        FObserver.Log(Told(error));
        return {};
    }
    return QStringLiteral("%1:%2").arg(id.Device).arg(id.Inode);
}

void TLiveCycleOperations::WriteFile(const QString& path, const QByteArray& contents) {
    std::string error;
    // In the work folder, whose parent the server's account writes: a link put in the file's place is
    // replaced, never written through.
    if (!quillon::platform::ReplaceWithNewFile(NativeAt(path), contents.toStdString(), 0600, error))
        throw EInOutError(QStringLiteral("Impossible d'écrire %1 : %2").arg(path, Told(error)));
}

// Reads at most `most` bytes; a longer file is cut there without any sign. Only a failure to open
// is raised.
QByteArray TLiveCycleOperations::ReadFile(const QString& path, qint64 most) {
    QFile f(At(path));
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Impossible de lire %1 : %2").arg(path, f.errorString()));
    return f.read(most);
}

std::unique_ptr<IArchiveTask> TLiveCycleOperations::StartArchive(const QStringList& files,
                                                                 const QString& archive, quint32 level) {
    // The paths are resolved now, so the folders must be held before the archive is started.
    QStringList reached;
    for (const QString& file : files)
        reached << At(file);
    // The task calls back into this object to word its results, so it must not outlive it.
    return std::make_unique<TArchiveTask>(reached, At(archive), level, FArchivePassword,
                                          [this](TArchiveResult r) { return Said(std::move(r)); });
}

TArchiveResult TLiveCycleOperations::ListArchive(const QString& archive, TArchiveItems& items) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    return Said(writer.List(At(archive), items));
}

// Success means extracted and handed over: if giving the files to the owner of `ownerLike` fails,
// the result becomes Failed even though the extraction worked, and nothing here removes the
// extracted files.
TArchiveResult TLiveCycleOperations::ExtractArchive(const QString& archive, const QStringList& items,
                                                    const QString& folder, const QString& ownerLike) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    TArchiveResult r = Said(writer.Extract(At(archive), items, At(folder)));
    if (!r.Ok())
        return r;
    const auto failed = [&r](const QString& what, const std::string& error) {
        r.Status = TArchiveResult::TStatus::Failed;
        r.Words = what + QStringLiteral(" : ") + QString::fromLocal8Bit(error.c_str());
        return r;
    };
    // Names relative to the folder, which is passed separately; they are encoded only and do not
    // go through At.
    std::vector<std::string> names;
    for (const QString& item : items)
        names.push_back(Native(item));
    // The folder stays ours, root acts on what it holds: the server only passes through it.
    std::string error;
    if (!quillon::platform::HandOverWorkFiles(NativeAt(ownerLike), NativeAt(QDir::cleanPath(folder)), names,
                                              error))
        return failed(QStringLiteral("Impossible de donner les fichiers de %1 au propriétaire de %2")
                          .arg(folder, ownerLike),
                      Told(error).toStdString());
    return r;
}

TArchiveResult TLiveCycleOperations::TestArchive(const QString& archive) {
    TArchiveWriter writer;
    writer.SetPassword(FArchivePassword);
    return Said(writer.Test(At(archive)));
}

void TLiveCycleOperations::PruneArchives(const QString& dir, int backupMax, const TRetention& rules,
                                         const QString& database, const QString& stored) {
    TArchiveLedger ledger(FArchiveLedger, FArchivePassword,
                          [this](const QString& line) { FObserver.Log(line); });
    T7zFiles scratch;
    // Logs each archive reported as left alone. The entry is filled just enough for OwnerText to
    // word whose it is.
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
    }).Record(At(archive));
}

void TLiveCycleOperations::PrunePoints(const QString& dir, int days, const QString& database,
                                       const QString& stored) {
    TArchiveLedger ledger(FArchiveLedger, FArchivePassword,
                          [this](const QString& line) { FObserver.Log(line); });
    const std::vector<TPlannedArchive> plan =
        PlanPointPruning(dir, days, CountedPoints(dir, database, ledger, FBackupDirShared), Now(), stored);
    // Works from the end of the plan backwards. StrictDelete raises on failure, which ends the
    // loop: with A, B and C to delete and B failing, C is gone while A and B remain.
    for (auto p = plan.rbegin(); p != plan.rend(); ++p)
        if (p->Kept == KeptNot)
            ::StrictDelete(At(QDir(dir).filePath(p->File.FileName)));
}

// Both prunings measure ages from this time.
QDateTime TLiveCycleOperations::Now() {
    return Clock::currentDateTime();
}
