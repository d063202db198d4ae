#include "RestoreDrill.h"

#include "ArchiveRotation.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DriveSpace.h"
#include "Exception.h"
#include "FileSafety.h"
#include "LiveCycleOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString ScratchPrefix = QStringLiteral("quillon-exercice-");
const QString ScratchBase = QStringLiteral("EXERCICE.FDB");

class EDrillFailed : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EDrillFailed"); }
};

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A backup packs to about a third of its size or better: the archive, its backup and the database restored
// from it fit in this many times the archive.
constexpr qint64 RoomPerArchiveByte = 8;

// What names the server's account: the database it made, else the folder it keeps it in.
QString ServerReference(const QString& database) {
    return QFileInfo::exists(database) ? database : QFileInfo(database).absolutePath();
}

} // namespace

QString TDrillOutcome::Line() const {
    const QString from = FromDestination
                             ? QStringLiteral("depuis la destination externe")
                             : QStringLiteral("sur l'archive locale (pas de destination externe)");
    return Ok ? QStringLiteral("Exercice de restauration réussi %1 : %2").arg(from, Archive)
              : QStringLiteral("Exercice de restauration en échec %1 : %2%3")
                    .arg(from, Reason, Archive.isEmpty() ? QString() : QStringLiteral(" (") + Archive + ')');
}

TRestoreDrill::TRestoreDrill(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer,
                             TArchiveRestore::TSay say)
    : FSettings(std::move(settings)), FOps(ops), FObserver(observer), FSay(std::move(say)) {}

void TRestoreDrill::Say(const QString& text) {
    FObserver.Log(text);
    if (FSay)
        FSay(text);
}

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
        std::string error;
        const QString folder = QDir::cleanPath(FScratch);
        if (quillon::platform::RemoveFolderTree(Native(folder), error)) {
            Say(QStringLiteral("Dossier de travail de l'exercice supprimé : ") + FScratch);
            ForgetScratch(folder);
        } else {
            // Left in the journal for the next start; the room it takes is the administrator's to know.
            const QString why =
                QStringLiteral("dossier de travail de l'exercice impossible à supprimer : %1 (%2)")
                    .arg(FScratch, QString::fromLocal8Bit(error.c_str()));
            Say(QStringLiteral("!! ") + why);
            if (FOutcome.Ok) {
                FOutcome.Ok = false;
                FOutcome.Reason = why;
            }
        }
    }
    FOutcome.When = Clock::currentDateTime();
    Say(FOutcome.Line());
    return FOutcome;
}

void TRestoreDrill::Steps() {
    StepBanner(FObserver, QStringLiteral("Exercice de restauration"));
    if (FSettings.DataBase.isEmpty())
        throw EDrillFailed(QStringLiteral("le dossier n'a pas de base (IBFILE)"));
    FindArchive();
    MakeScratch();
    if (FOutcome.FromDestination) {
        StepBanner(FObserver, QStringLiteral("Téléchargement de l'archive"));
        const TArchivePlace& place = FOffsite->Place();
        const QString local = FScratch + FRemote.Name;
        Say(QStringLiteral("Téléchargement de %1 depuis %2").arg(FRemote.Name, place.Destination));
        QString reason;
        if (!FOffsite->Fetch(FRemote, local, reason))
            throw EDrillFailed(QStringLiteral("téléchargement de %1 depuis %2 impossible : %3")
                                   .arg(FRemote.Name, place.Destination, reason));
        std::string error;
        if (!quillon::platform::MakeOwnerOnly(Native(local), error))
            throw EDrillFailed(QStringLiteral("archive téléchargée impossible à protéger : ") +
                               QString::fromLocal8Bit(error.c_str()));
        FOutcome.Archive = place.Destination + QLatin1Char('/') + FRemote.Name;
        FArchive = local;
    }
    Restore();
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

void TRestoreDrill::MakeScratch() {
    const QString configured =
        QDir::cleanPath(QDir::current().absoluteFilePath(FSettings.Drill.DOSSIER_TRAVAIL));
    // The server passes through it to its scratch database below; root removes what is in it.
    const QString server = ServerReference(FSettings.DataBase);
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
    const qint64 needed = FRemote.Size * RoomPerArchiveByte;
    if (quillon::platform::FreeSpaceOf(Native(root), free) && qint64(free) < needed)
        throw EDrillFailed(QStringLiteral("place insuffisante dans %1 : %2 Mo libres, %3 Mo nécessaires")
                               .arg(root)
                               .arg(qint64(free) >> 20)
                               .arg(needed >> 20));
    const QString folder =
        root + QLatin1Char('/') + ScratchPrefix +
        QString(FSettings.Dossier)
            .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_")) +
        QLatin1Char('-') + Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmsszzz"));
    // Named before it exists: a kill from here on leaves it to the next start, as it does any earlier one
    // that could not be removed.
    QByteArray named;
    if (QFile journal(FSettings.Drill.Journal); journal.open(QIODevice::ReadOnly))
        named = journal.readAll();
    if (!named.isEmpty() && !named.endsWith('\n'))
        named += '\n';
    if (!quillon::platform::ReplaceFileContents(Native(FSettings.Drill.Journal),
                                                (named + (folder + '\n').toUtf8()).toStdString(), error))
        throw EDrillFailed(QStringLiteral("journal de l'exercice %1 impossible à écrire : %2")
                               .arg(FSettings.Drill.Journal, QString::fromLocal8Bit(error.c_str())));
    if (QFileInfo::exists(folder) || !quillon::platform::MakePrivateFolders(Native(folder), error))
        throw EDrillFailed(QStringLiteral("dossier de travail %1 impossible à créer : %2")
                               .arg(folder, QString::fromLocal8Bit(error.c_str())));
    FScratch = folder + QLatin1Char('/');
    Say(QStringLiteral("Dossier de travail : ") + FScratch);
}

void TRestoreDrill::Restore() {
    // Only now that the archive is in place and private: the server makes the scratch database in a folder
    // of its own account, which passes through ours.
    const QString server = ServerReference(FSettings.DataBase);
    std::string error;
    const QString base = FScratch + QStringLiteral("base");
    if (!quillon::platform::MakePrivateFolders(Native(base), error) ||
        !quillon::platform::GiveOwnerOf(Native(server), Native(base), error) ||
        !quillon::platform::LetOwnerOfPass(Native(server), Native(QDir::cleanPath(FScratch)), error))
        throw EDrillFailed(
            QStringLiteral("dossier de travail %1 impossible à ouvrir au serveur de bases (son compte doit "
                           "pouvoir traverser DOSSIER_TRAVAIL) : %2")
                .arg(base, QString::fromLocal8Bit(error.c_str())));
    TRestoreRequest request;
    request.Settings = FSettings;
    // Its journals stay in the scratch folder, which goes as a whole.
    request.Settings.JournalIndex = FScratch + QStringLiteral("exercice.journaux");
    request.Archive = FArchive;
    request.Kind = TWorkKind::Drill;
    request.Target = FScratch + QStringLiteral("base/") + ScratchBase;
    // A folder of its own: the restore makes its work folder private, which would shut the server out of
    // the scratch folder it passes through to reach the scratch database.
    request.WorkFolder = FScratch + QStringLiteral("travail");
    const TRestoreOutcome restored = TArchiveRestore(request, FOps, FObserver, FSay).Run();
    if (!restored.Ok)
        throw EDrillFailed(restored.Error);
    if (!restored.Verified)
        throw EDrillFailed(
            QStringLiteral("l'archive n'a pas de fichier de contrôle : la restauration n'a pas pu "
                           "être vérifiée"));
    // The restore checked the record counts, the page size and the owner, as every restore does.
    StepBanner(FObserver, QStringLiteral("Vérification de la base d'essai"));
    Say(QStringLiteral("Base d'essai vérifiée : nombre d'enregistrements de chaque table, taille de page %1, "
                       "propriétaire %2.")
            .arg(restored.Control->PageSize)
            .arg(restored.Owner));
    // The server holds it no longer once the restore's attachments are gone: the folder goes with it.
    if (!FOps.Remove(request.Target))
        throw EDrillFailed(QStringLiteral("base d'essai impossible à supprimer : ") + request.Target);
    Say(QStringLiteral("Base d'essai supprimée : ") + request.Target);
}

void TRestoreDrill::ForgetScratch(const QString& folder) {
    QFile f(FSettings.Drill.Journal);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray left;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && QString::fromUtf8(line).trimmed() != folder)
            left += line + '\n';
    f.close();
    std::string error;
    if (left.isEmpty())
        QFile::remove(FSettings.Drill.Journal);
    else if (!quillon::platform::ReplaceFileContents(Native(FSettings.Drill.Journal), left.toStdString(),
                                                     error))
        Say(QStringLiteral("!! journal de l'exercice %1 impossible à écrire : %2")
                .arg(FSettings.Drill.Journal, QString::fromLocal8Bit(error.c_str())));
}

QStringList RemoveDrillLeftovers(const QString& journal) {
    QStringList said;
    QFile f(journal);
    if (journal.isEmpty() || !f.open(QIODevice::ReadOnly))
        return said;
    bool all = true;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString folder = QString::fromUtf8(raw).trimmed();
        if (folder.isEmpty())
            continue;
        const QFileInfo fi(folder);
        // The journal lies in the program's own state folder; still, only what a drill names so goes.
        if (!fi.isAbsolute() || !fi.fileName().startsWith(ScratchPrefix) || fi.isSymLink()) {
            said << QStringLiteral("Journal d'exercice %1 : %2 n'est pas un dossier d'exercice, laissé")
                        .arg(journal, folder);
            continue;
        }
        if (!fi.exists())
            continue;
        std::string error;
        if (quillon::platform::RemoveFolderTree(Native(folder), error))
            said << QStringLiteral("Exercice interrompu : dossier de travail supprimé : ") + folder;
        else {
            all = false;
            said << QStringLiteral(
                        "Exercice interrompu : dossier de travail impossible à supprimer : %1 (%2)")
                        .arg(folder, QString::fromLocal8Bit(error.c_str()));
        }
    }
    f.close();
    if (all)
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

void TRestoreDrillThread::Work(ICycleOperations& ops) {
    FOutcome = TRestoreDrill(FSettings, ops, *this, Say()).Run();
}

void TRestoreDrillThread::WorkFailed(const std::exception& e) {
    FOutcome.Reason = QString::fromUtf8(e.what());
}

TObservedThread::TResult TRestoreDrillThread::Finish() {
    const qint32 code = FOutcome.Ok ? 0 : 1;
    return {code, GetErrorLibelle(code)};
}
