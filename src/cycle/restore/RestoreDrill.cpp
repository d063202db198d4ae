/*
 * Rehearses a dossier's restore from its newest archive, then from its newest restore point, in a
 * throwaway folder. Run wraps Steps: archive and point are located, the folder is journalled and
 * made, a remote archive is downloaded, the server is let in, and each database is restored
 * through TArchiveRestore and then deleted. Steps fail by throwing, and Run turns the exception
 * into a reason before it removes the folder. FMade and the journal hold the same folder
 * identities, so removal follows one rule in Run and, after a kill, in RemoveDrillLeftovers.
 */
#include "RestoreDrill.h"

#include "ArchiveRotation.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DriveSpace.h"
#include "Exception.h"
#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString ScratchPrefix = QStringLiteral("quillon-exercice-");
const QString ScratchBase = QStringLiteral("EXERCICE.FDB");
const QString ScratchPoint = QStringLiteral("POINT.FDB");
// OpenToServer and RestoreInScratch both build the journal index from this name; if they differed,
// the restore's journals would land outside the folder recorded in FMade.
const QString ScratchJournals = QStringLiteral("exercice.journaux");

class EDrillFailed : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EDrillFailed"); }
};

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A line of the drill's journal: a scratch folder, then the folders the drill made in it (device:inode), the
// only ones its removal enters.
struct TScratch {
    QString Folder;
    std::vector<quillon::platform::FileIdentity> Made;
};

QList<TScratch> ReadJournal(const QString& journal) {
    QList<TScratch> scratches;
    QFile f(journal);
    if (journal.isEmpty() || !f.open(QIODevice::ReadOnly))
        return scratches;
    // With tabs between the fields, /w/quillon-exercice-A, 2049:131 and 2049:140 give that folder
    // and two identities. The newline that ends the last entry leaves an empty piece, skipped
    // below.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (fields.first().trimmed().isEmpty())
            continue;
        TScratch scratch{fields.first().trimmed(), {}};
        for (const QString& field : fields.mid(1))
            if (const QStringList id = field.trimmed().split(QLatin1Char(':')); id.size() == 2)
                scratch.Made.push_back({id[0].toULongLong(), id[1].toULongLong()});
        scratches << scratch;
    }
    return scratches;
}

// Writes the whole list over the old journal, so callers read it first and pass back the entries
// of other drills. An empty list means no file: that succeeds when the file is gone, whether
// removed here or absent already.
bool WriteJournal(const QString& journal, const QList<TScratch>& scratches, std::string& error) {
    if (scratches.isEmpty())
        return QFile::remove(journal) || !QFileInfo::exists(journal);
    QString text;
    for (const TScratch& scratch : scratches) {
        text += scratch.Folder;
        for (const quillon::platform::FileIdentity& id : scratch.Made)
            text += QStringLiteral("\t%1:%2").arg(id.Device).arg(id.Inode);
        text += QLatin1Char('\n');
    }
    return quillon::platform::ReplaceFileContents(Native(journal), text.toUtf8().toStdString(), error);
}

// Empty when the scratch folder went as a whole; else why it stays. What the drill did not make there (a
// folder the server's account moved in, say) is named and left where it is, whoever's it is.
QString RemoveScratch(const TScratch& scratch) {
    // A false return is a removal that failed, with its error; a true one may still leave foreign
    // paths, which the answer names. Only true with no foreign path gives the empty string callers
    // take as success.
    std::string error;
    std::vector<std::string> foreign;
    if (!quillon::platform::RemoveFolderTree(Native(scratch.Folder), scratch.Made, foreign, error))
        return QStringLiteral("dossier de travail de l'exercice impossible à supprimer : %1 (%2)")
            .arg(scratch.Folder, QString::fromLocal8Bit(error.c_str()));
    QStringList names;
    for (const std::string& path : foreign)
        names << QFile::decodeName(path.c_str());
    return names.isEmpty()
               ? QString()
               : QStringLiteral("dossier de travail de l'exercice %1 laissé : ce que l'exercice n'y a "
                                "pas mis reste où il est : %2")
                     .arg(scratch.Folder, names.join(QStringLiteral(", ")));
}

// A backup or a page copy packs to about a third of its size or better: each archive, what it holds and the
// database made from it fit in this many times the archive.
constexpr qint64 RoomPerArchiveByte = 8;

} // namespace

QString TDrillOutcome::Line() const {
    const QString from = FromDestination
                             ? QStringLiteral("depuis la destination externe")
                             : QStringLiteral("sur l'archive locale (pas de destination externe)");
    // The arguments go in through one arg call, which replaces the markers in a single pass: a
    // path that itself holds %1 is not filled in again.
    if (Ok)
        return QStringLiteral("Exercice de restauration réussi %1 : %2%3")
            .arg(from, Archive,
                 Point.isEmpty()
                     ? QString()
                     : QStringLiteral(" ; point de restauration du %1 reconstruit et validé : %2")
                           .arg(PointTime.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), Point));
    QStringList what{Archive};
    if (!Point.isEmpty())
        what << QStringLiteral("point ") + Point;
    what.removeAll(QString());
    return QStringLiteral("Exercice de restauration en échec %1 : %2%3")
        .arg(from, Reason,
             what.isEmpty() ? QString() : QStringLiteral(" (") + what.join(QStringLiteral(", ")) + ')');
}

TRestoreDrill::TRestoreDrill(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer,
                             TArchiveRestore::TSay say)
    : FSettings(std::move(settings)), FOps(ops), FObserver(observer), FSay(std::move(say)) {}

void TRestoreDrill::Say(const QString& text) {
    FObserver.Log(text);
    if (FSay)
        FSay(text);
}

// Reports a failed step in the outcome instead of throwing it on: removal, the end time and the
// final line come after the catch, so a failed drill goes through them as a successful one does.
TDrillOutcome TRestoreDrill::Run() {
    FOutcome.FromDestination = FSettings.Offsite.Enabled();
    try {
        Steps();
        FOutcome.Ok = true;
    } catch (const std::exception& e) {
        const auto* failed = dynamic_cast<const Exception*>(&e);
        FOutcome.Reason = failed ? failed->Message() : QString::fromUtf8(e.what());
    }
    // Whatever happened, nothing of the drill stays: the scratch database lies inside its folder.
    if (!FScratch.isEmpty()) {
        const QString folder = QDir::cleanPath(FScratch);
        const QString why = RemoveScratch({folder, FMade});
        if (why.isEmpty()) {
            Say(QStringLiteral("Dossier de travail de l'exercice supprimé : ") + FScratch);
            ForgetScratch(folder);
        } else {
            // Left in the journal for the next start; the room it takes is the administrator's to know.
            Say(QStringLiteral("!! ") + why);
            // A folder left behind fails a drill whose restores succeeded; a drill already failed
            // keeps its first reason, with this one after it.
            FOutcome.Reason = FOutcome.Ok ? why : FOutcome.Reason + QStringLiteral(" ; ") + why;
            FOutcome.Ok = false;
        }
    }
    FOutcome.When = Clock::currentDateTime();
    Say(FOutcome.Line());
    return FOutcome;
}

// The order matters. FindArchive and FindPoint come first because MakeScratch adds up their sizes
// for its room check, and a failure in either then leaves no folder behind. The download writes
// into FScratch, so it follows MakeScratch.
void TRestoreDrill::Steps() {
    StepBanner(FObserver, QStringLiteral("Exercice de restauration"));
    if (FSettings.DataBase.isEmpty())
        throw EDrillFailed(QStringLiteral("le dossier n'a pas de base (IBFILE)"));
    FindArchive();
    FindPoint();
    MakeScratch();
    if (FOutcome.FromDestination) {
        StepBanner(FObserver, QStringLiteral("Téléchargement de l'archive"));
        FArchive = Fetched(FRemote);
    }
    OpenToServer();
    Restore();
    if (!FPointChain.empty())
        RebuildPoint();
}

QString TRestoreDrill::Fetched(const TRemoteArchive& remote) {
    Say(QStringLiteral("Téléchargement de %1 depuis %2").arg(remote.Name, FOffsite->Place().Destination));
    QString reason;
    const QString local = FOffsite->Bring(remote, FScratch, reason);
    if (local.isEmpty())
        throw EDrillFailed(reason);
    return local;
}

void TRestoreDrill::FindArchive() {
    FOffsite.emplace(FSettings, Clock::currentDateTime(),
                     [this](const QString& line) { FObserver.Log(line); });
    const TArchivePlace& place = FOffsite->Place();
    if (!FOutcome.FromDestination) {
        Say(QStringLiteral(
            "Pas de destination externe : l'exercice porte sur la plus récente archive locale."));
        FArchive =
            NewestDossierArchive(ListArchives(place.BackupDirectory, FSettings.DataBase, FOffsite->Ledger()));
        if (FArchive.isEmpty())
            throw EDrillFailed(QStringLiteral("aucune archive du dossier dans ") + place.BackupDirectory);
        FOutcome.Archive = FArchive;
        // The local file stands in for a remote one, so that MakeScratch counts its size without
        // asking where it came from.
        FRemote = {FArchive, QFileInfo(FArchive).size()};
        Say(QStringLiteral("Archive : ") + FArchive);
        return;
    }
    QString reason;
    const std::optional<TRemoteArchive> newest = FOffsite->Newest(reason);
    if (!newest)
        throw EDrillFailed(reason);
    FRemote = *newest;
    FOutcome.Archive = place.Destination + QLatin1Char('/') + FRemote.Name;
    Say(QStringLiteral("Archive la plus récente à la destination %1 : %2")
            .arg(place.Destination, FRemote.Name));
}

void TRestoreDrill::FindPoint() {
    const TArchivePlace& place = FOffsite->Place();
    std::vector<TRemoteArchive> there;
    if (QString reason; FOutcome.FromDestination && !FOffsite->ListPoints(there, reason))
        throw EDrillFailed(QStringLiteral("destination %1 illisible : %2").arg(place.Destination, reason));
    std::vector<TKnownArchive> points =
        KnownPoints(FSettings, FOffsite->Ledger(), there, Clock::currentDateTime());
    // From where the copies are, as the archive: what is only here would not survive the server.
    if (FOutcome.FromDestination)
        std::erase_if(points, [](const TKnownArchive& p) { return !p.Remote; });
    // Having no point is no failure: FPointChain stays empty, and Steps then ends after the
    // archive. The filter above also matters to RebuildPoint, which dereferences Remote for each
    // point of a chain taken from the destination.
    if (points.empty()) {
        FObserver.Log(
            QStringLiteral("Aucun point de restauration du dossier %1 : seule l'archive est exercée.")
                .arg(FOutcome.FromDestination ? QStringLiteral("à la destination ") + place.Destination
                                              : QStringLiteral("dans ") + place.BackupDirectory));
        return;
    }
    const TKnownArchive& newest = points.front();
    // Named in the outcome before the chain is checked, so that a refusal below still tells which
    // point it was about.
    FOutcome.Point =
        FOutcome.FromDestination ? place.Destination + QLatin1Char('/') + newest.FileName : newest.Local;
    FOutcome.PointTime = newest.Name.Time;
    const TRestoreChoice chain = PointChain(points, newest);
    if (!chain.Refusal.isEmpty())
        throw EDrillFailed(chain.Refusal);
    FPointChain = chain.Chain;
    Say(QStringLiteral("Point de restauration le plus récent : %1%2")
            .arg(FOutcome.Point, FPointChain.size() > 1 ? QStringLiteral(", pris sur le point complet ") +
                                                              FPointChain.front().FileName
                                                        : QString()));
}

// Prepares the parent folder, checks the room, then journals, creates and records the drill's own
// folder, in that order. A failure before FScratch is set leaves Run nothing to remove, though
// parent folders made here stay.
void TRestoreDrill::MakeScratch() {
    const QString configured =
        QDir::cleanPath(QDir::current().absoluteFilePath(FSettings.Drill.DOSSIER_TRAVAIL));
    // The server passes through it to its scratch database below; root removes what is in it.
    const QString server = ServerReference(FSettings.DataBase);
    // Collected before the creation, which would hide which ones were missing. With /srv in place
    // and /srv/a/b configured, made is /srv/a then /srv/a/b; the loop below opens /srv/a to the
    // server, and /srv/a/b is left to OpenFolderToOwnerOf.
    QStringList made;
    for (QString p = configured; !QFileInfo::exists(p) && p != QLatin1String("/"); p = QFileInfo(p).path())
        made.prepend(p);
    std::string error;
    if (!quillon::platform::MakePrivateFolders(Native(configured), error))
        throw EDrillFailed(QStringLiteral("[EXERCICE] DOSSIER_TRAVAIL %1 impossible à créer : %2")
                               .arg(configured, QString::fromLocal8Bit(error.c_str())));
    // Folders made here on the way are the program's own: the server is let through them too.
    for (const QString& folder : made)
        if (folder != configured && !quillon::platform::LetOwnerOfPass(Native(server), Native(folder), error))
            throw EDrillFailed(QStringLiteral("[EXERCICE] DOSSIER_TRAVAIL %1 impossible à ouvrir : %2")
                                   .arg(folder, QString::fromLocal8Bit(error.c_str())));
    // A link on the way is followed once: what is checked below is what is used.
    const QString root = QFileInfo(configured).canonicalFilePath();
    if (!quillon::platform::OpenFolderToOwnerOf(Native(server), Native(root), error))
        throw EDrillFailed(QStringLiteral("[EXERCICE] DOSSIER_TRAVAIL %1 ne convient pas : %2")
                               .arg(root, QString::fromLocal8Bit(error.c_str())));
    std::uint64_t free = 0;
    qint64 archives = FRemote.Size;
    for (const TKnownArchive& p : FPointChain)
        archives += p.Size;
    // An archive of 500 MB with a chain of 300 MB and 100 MB asks for 900 times 8, or 7200 MB.
    const qint64 needed = archives * RoomPerArchiveByte;
    // When the free space cannot be read, the check is skipped and the drill goes on. The shifts
    // by 20 turn bytes into the Mo of the message.
    if (quillon::platform::FreeSpaceOf(Native(root), free) && qint64(free) < needed)
        throw EDrillFailed(QStringLiteral("place insuffisante dans %1 : %2 Mo libres, %3 Mo nécessaires")
                               .arg(root)
                               .arg(qint64(free) >> 20)
                               .arg(needed >> 20));
    // Characters outside the listed set become underscores, so a slash in the dossier's name does
    // not add a folder level: Client 7/B gives Client_7_B. The milliseconds keep apart drills
    // started in the same second.
    const QString folder =
        root + QLatin1Char('/') + ScratchPrefix +
        QString(FSettings.Dossier)
            .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_")) +
        QLatin1Char('-') + Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmsszzz"));
    // Named before it exists: a kill from here on leaves it to the next start, as it does any earlier one
    // that could not be removed.
    if (!WriteJournal(FSettings.Drill.Journal, ReadJournal(FSettings.Drill.Journal) << TScratch{folder, {}},
                      error))
        throw EDrillFailed(QStringLiteral("journal de l'exercice %1 impossible à écrire : %2")
                               .arg(FSettings.Drill.Journal, QString::fromLocal8Bit(error.c_str())));
    // A folder already there is refused instead of taken over, since it would be recorded as the
    // drill's own and entered at removal.
    if (QFileInfo::exists(folder) || !quillon::platform::MakePrivateFolders(Native(folder), error))
        throw EDrillFailed(QStringLiteral("dossier de travail %1 impossible à créer : %2")
                               .arg(folder, QString::fromLocal8Bit(error.c_str())));
    // From here on Run removes the folder. Made comes after it, as it finds the journal entry to
    // complete by comparing with FScratch.
    FScratch = folder + QLatin1Char('/');
    Made(folder);
    Say(QStringLiteral("Dossier de travail : ") + FScratch);
}

void TRestoreDrill::OpenToServer() {
    // Only now that the archive is in place and private: the server makes the scratch databases in a folder
    // of its own account, which passes through ours.
    const QString server = ServerReference(FSettings.DataBase);
    std::string error;
    const QString base = FScratch + QStringLiteral("base");
    // A folder of its own: a restore makes its work folder private, which would shut the server out of
    // the scratch folder it passes through to reach the scratch database.
    const QString work = FScratch + QStringLiteral("travail");
    // Made here, ahead of the restores that use them, so that each gets its identity recorded: a
    // folder missing from FMade would count as foreign at removal and keep the scratch folder in
    // place.
    for (const QString& folder : {base, work, QDir::cleanPath(JournalFolder(FScratch + ScratchJournals))}) {
        if (!quillon::platform::MakePrivateFolders(Native(folder), error))
            throw EDrillFailed(QStringLiteral("dossier de travail %1 impossible à créer : %2")
                                   .arg(folder, QString::fromLocal8Bit(error.c_str())));
        Made(folder);
    }
    if (!quillon::platform::GiveOwnerOf(Native(server), Native(base), error) ||
        !quillon::platform::LetOwnerOfPass(Native(server), Native(QDir::cleanPath(FScratch)), error))
        throw EDrillFailed(
            QStringLiteral("dossier de travail %1 impossible à ouvrir au serveur de bases (son compte doit "
                           "pouvoir traverser DOSSIER_TRAVAIL) : %2")
                .arg(base, QString::fromLocal8Bit(error.c_str())));
}

// The caller says what to restore, Archive or Points; settings, kind, target and work folder are
// overwritten here. If something throws, the scratch database is not removed here but goes with
// the folder in Run.
void TRestoreDrill::RestoreInScratch(TRestoreRequest request, const QString& file,
                                     const std::function<void(const TRestoreOutcome&)>& verified) {
    request.Settings = FSettings;
    // Its journals stay in the scratch folder, which goes as a whole.
    request.Settings.JournalIndex = FScratch + ScratchJournals;
    request.Kind = TWorkKind::Drill;
    request.Target = FScratch + QStringLiteral("base/") + file;
    request.WorkFolder = FScratch + QStringLiteral("travail");
    const TRestoreOutcome restored = TArchiveRestore(request, FOps, FObserver, FSay).Run();
    if (!restored.Ok)
        throw EDrillFailed(restored.Error);
    // Ok alone is not enough: a restore may finish with Verified false, and a drill is there to
    // prove the archive, so that counts as a failure.
    if (!restored.Verified)
        throw EDrillFailed(
            QStringLiteral("l'archive n'a pas de fichier de contrôle : la restauration n'a pas pu "
                           "être vérifiée"));
    // Told while the database still exists. Removing it afterwards keeps the point's rebuild from
    // sharing the room with the first database.
    verified(restored);
    // The server holds it no longer once the restore's attachments are gone: the folder goes with it.
    if (!FOps.Remove(request.Target))
        throw EDrillFailed(QStringLiteral("base d'essai impossible à supprimer : ") + request.Target);
    Say(QStringLiteral("Base d'essai supprimée : ") + request.Target);
}

void TRestoreDrill::Restore() {
    TRestoreRequest request;
    request.Archive = FArchive;
    RestoreInScratch(request, ScratchBase, [this](const TRestoreOutcome& restored) {
        // The restore checked the record counts, the page size and the owner, as every restore does.
        StepBanner(FObserver, QStringLiteral("Vérification de la base d'essai"));
        // Control is dereferenced without a test: RestoreInScratch has refused an unverified
        // outcome before this runs, and a named archive is verified against its control file.
        Say(QStringLiteral("Base d'essai vérifiée : nombre d'enregistrements de chaque table, taille de page "
                           "%1, propriétaire %2.")
                .arg(restored.Control->PageSize)
                .arg(restored.Owner));
    });
}

void TRestoreDrill::RebuildPoint() {
    StepBanner(FObserver, QStringLiteral("Exercice sur le point de restauration le plus récent"));
    TRestoreRequest request;
    // The full point comes first and Archive must be the last: a full point with a change point
    // gives Points in that order and the change point as Archive; a full point alone is both first
    // and last.
    for (const TKnownArchive& p : FPointChain)
        request.Points << (FOutcome.FromDestination ? Fetched(*p.Remote) : p.Local);
    request.Archive = request.Points.last();
    // The rebuild validated the whole database and checked its owner and page size.
    RestoreInScratch(request, ScratchPoint, [this](const TRestoreOutcome&) {
        Say(QStringLiteral("Point de restauration reconstruit et validé : ") + FOutcome.Point);
    });
}

// Called right after a folder is created. The folder is recorded by device and inode, not by path,
// so having the right name is not enough for removal to enter it.
void TRestoreDrill::Made(const QString& path) {
    std::string error;
    quillon::platform::FileIdentity made;
    if (!quillon::platform::FolderIdentity(Native(path), made, error))
        throw EDrillFailed(QStringLiteral("dossier de travail %1 illisible : %2")
                               .arg(path, QString::fromLocal8Bit(error.c_str())));
    // Kept in memory before the journal is written: if that write fails and throws, Run still
    // knows the folder as its own.
    FMade.push_back(made);
    QList<TScratch> scratches = ReadJournal(FSettings.Drill.Journal);
    const QString folder = QDir::cleanPath(FScratch);
    for (TScratch& scratch : scratches)
        if (scratch.Folder == folder)
            scratch.Made = FMade;
    if (!WriteJournal(FSettings.Drill.Journal, scratches, error))
        throw EDrillFailed(QStringLiteral("journal de l'exercice %1 impossible à écrire : %2")
                               .arg(FSettings.Drill.Journal, QString::fromLocal8Bit(error.c_str())));
}

// A failed write is said but does not fail the drill: the folder is gone, and RemoveDrillLeftovers
// passes over an entry whose folder does not exist. When the last entry goes, WriteJournal deletes
// the file.
void TRestoreDrill::ForgetScratch(const QString& folder) {
    QList<TScratch> scratches = ReadJournal(FSettings.Drill.Journal);
    scratches.removeIf([&](const TScratch& scratch) { return scratch.Folder == folder; });
    std::string error;
    if (!WriteJournal(FSettings.Drill.Journal, scratches, error))
        Say(QStringLiteral("!! journal de l'exercice %1 impossible à écrire : %2")
                .arg(FSettings.Drill.Journal, QString::fromLocal8Bit(error.c_str())));
}

// Must not run while a drill uses the same journal: the entry of a drill under way looks like one
// left by a kill, and its folder would be removed.
QStringList RemoveDrillLeftovers(const QString& journal) {
    QStringList said;
    bool all = true;
    const QList<TScratch> scratches = ReadJournal(journal);
    for (const TScratch& scratch : scratches) {
        // A relative path, a name without the prefix or a symbolic link is passed over: a link
        // could bear the right name and lead elsewhere.
        const QFileInfo fi(scratch.Folder);
        // The journal lies in the program's own state folder; still, only what a drill names so goes.
        if (!fi.isAbsolute() || !fi.fileName().startsWith(ScratchPrefix) || fi.isSymLink()) {
            said << QStringLiteral("Journal d'exercice %1 : %2 n'est pas un dossier d'exercice, laissé")
                        .arg(journal, scratch.Folder);
            continue;
        }
        // The drill journals its folder before making it, so an entry may name one that never
        // existed, or one already gone.
        if (!fi.exists())
            continue;
        if (const QString why = RemoveScratch(scratch); why.isEmpty())
            said << QStringLiteral("Exercice interrompu : dossier de travail supprimé : ") + scratch.Folder;
        else {
            // One failed removal keeps the whole journal for the next start; entries whose folders
            // went in this pass are then skipped as missing.
            all = false;
            said << QStringLiteral("Exercice interrompu : ") + why;
        }
    }
    if (all && !journal.isEmpty())
        QFile::remove(journal);
    return said;
}

TRestoreDrillThread::TRestoreDrillThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                         QString FileLog, TCycleSettings Settings, TProgressBar* Progress,
                                         TLabel* StepLbl, bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FSettings(std::move(Settings)) {}

QString TRestoreDrillThread::GetErrorLibelle(qint32 ret) const {
    return ret == 0 ? QStringLiteral("Exercice de restauration réussi.")
                    : QStringLiteral("Exercice de restauration en échec.");
}

TObservedThread::TLiveOptions TRestoreDrillThread::LiveOptions() const {
    // The drill's own journals are in its scratch folder: no journal index of the program's.
    return {FSettings.Connection, FSettings.BACKUP_PASSWORD, QString(), FSettings.ArchiveLedger, false};
}

// The thread itself is the observer that receives the drill's log. Run turns exceptions of its
// steps into an outcome, so WorkFailed concerns what is thrown outside them.
void TRestoreDrillThread::Work(ICycleOperations& ops) {
    FOutcome = TRestoreDrill(FSettings, ops, *this, Say()).Run();
}

// Ok keeps its default of false, since Work threw before assigning an outcome, and Finish
// therefore returns 1.
void TRestoreDrillThread::WorkFailed(const std::exception& e) {
    FOutcome.Reason = QString::fromUtf8(e.what());
}

TObservedThread::TResult TRestoreDrillThread::Finish() {
    const qint32 code = FOutcome.Ok ? 0 : 1;
    return {code, GetErrorLibelle(code)};
}
