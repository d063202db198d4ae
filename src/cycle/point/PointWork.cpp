/*
 * Takes one restore point of a database: a page copy, full (level 0) or holding the changes since
 * a full one (level 1), compressed, stored and followed by pruning. Run drives Steps, which
 * repairs an interrupted point, checks the database, asks ChainBase for a full point to build on
 * and hands it to Take. The journal in FJournal is shared by all of them: Take fills it before the
 * server writes, Run removes it on success or has the recovery act on it after a failure. Repair
 * does the repair alone.
 */
#include "PointWork.h"

#include "ArchiveCatalog.h"
#include "ArchiveRotation.h"
#include "BackupControl.h"
#include "CycleArchive.h"
#include "CycleRecovery.h"
#include "FileVersion.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Raised by a step that cannot go on; its message is the reason given to the person.
class EPointFailed : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EPointFailed"); }
};

} // namespace

TPointWork::TPointWork(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer)
    : FSettings(std::move(settings)), FOps(ops), FObserver(observer), FJournal(ops) {}

// Does not return: the checks in Steps and Take rely on it, for instance to use the header right
// after testing it.
void TPointWork::Fail(const QString& why) {
    throw EPointFailed(why);
}

TPointOutcome TPointWork::Run() {
    // Steps counts one, Take three and Run the last. A level 1 given up returns before Take counts
    // any, so the full point taken instead still ends at 5.
    FObserver.ProgressInit(5, pbstNormal);
    try {
        Steps();
        FOutcome.Ok = true;
    } catch (const std::exception& e) {
        const auto* failed = dynamic_cast<const EPointFailed*>(&e);
        // An expected failure gives its bare message; any other exception gets the full log line.
        FOutcome.Error = failed ? failed->Message() : ExceptionLogLine(e);
        FObserver.Log((failed ? QStringLiteral("!! ") : QString()) + FOutcome.Error);
        // What a point that failed leaves is put right as a point cut short would be: one way out.
        if (FJournal.Written()) {
            TCycleRecovery recovery(FOps, FObserver);
            // When the recovery fails as well, the journal stays and its path joins the error, so
            // that the files can still be found and a later start can try again.
            if (!recovery.Recover(FJournal.Path(), FJournal.J))
                FOutcome.Error += QStringLiteral(" ; ses fichiers restent, journal ") + FJournal.Path();
        }
        return FOutcome;
    }
    // The archive is stored by now, so a journal that cannot be removed is logged and the point
    // still counts as taken.
    if (!FOps.RemoveJournal(FJournal.Path()))
        FObserver.Log(QStringLiteral("!! Journal de reprise impossible à supprimer : ") + FJournal.Path());
    FObserver.ProgressStepIt();
    return FOutcome;
}

bool TPointWork::Repair(const QString& journal) {
    // Set here because Steps does not run on this path and RepairLeft builds its bounds from it.
    FD = QDir::cleanPath(QDir::current().absoluteFilePath(FSettings.DataBase));
    FJournal.SetPath(journal);
    try {
        return RepairLeft();
    } catch (const std::exception& e) {
        // A refused journal ends here as well: logged, and reported as not repaired.
        FObserver.Log(ExceptionLogLine(e));
        return false;
    }
}

bool TPointWork::RepairLeft() {
    const QString& path = FJournal.Path();
    const std::optional<TCycleJournal> left = FOps.LoadJournal(path);
    // Nothing to repair counts as success, the usual case on a normal run.
    if (!left)
        return true;
    TJournalBounds bounds;
    bounds.DataBases << FD;
    bounds.BackupDirectories << BackupDirectory(FSettings.BACKUP_DIR, FD);
    // Tested before the recovery acts on any path in the journal: it must stay within this
    // database and its backup folder, and be a point's, not another kind of work's.
    if (const QString why = JournalOutOfBounds(*left, bounds); !why.isEmpty() || !left->Point())
        throw EJournalRefused(
            QStringLiteral("Journal de reprise refusé : %1 (%2)")
                .arg(path, why.isEmpty() ? QStringLiteral("pas un point de restauration") : why));
    TCycleRecovery recovery(FOps, FObserver);
    return recovery.Recover(path, *left);
}

void TPointWork::Steps() {
    const TCycleSettings& s = FSettings;
    if (!s.DataBaseRefused.isEmpty())
        Fail(s.DataBaseRefused);
    if (s.DataBase.isEmpty())
        Fail(QStringLiteral("Le dossier %1 n'a pas de base (IBFILE).").arg(s.Dossier));
    FD = QDir::cleanPath(QDir::current().absoluteFilePath(s.DataBase));
    FJournal.SetPath(JournalPath(s.JournalIndex, FD, TWorkKind::Point));
    StepBanner(FObserver, QStringLiteral("Point de restauration"));
    if (!RepairLeft())
        Fail(QStringLiteral("Le point de restauration interrompu n'a pas pu être remis en état (journal %1).")
                 .arg(FJournal.Path()));
    // The night or a restore cut short has the database where its repair expects it.
    for (const QString& journal : JournalPaths(s.JournalIndex, FD))
        if (FOps.Exists(journal))
            Fail(QStringLiteral(
                     "Un traitement interrompu attend sa reprise (%1) : pas de point de restauration.")
                     .arg(journal));
    if (!FOps.IsFile(FD))
        Fail(QStringLiteral("Base introuvable : ") + FD);
    if (!FOps.CheckCredentials())
        Fail(QStringLiteral("Connexion au serveur de bases refusée."));
    std::optional<TDataBaseHeader> header = FOps.ReadHeader(FD);
    if (!header)
        Fail(QStringLiteral("Le serveur ne lit pas l'en-tête de la base %1 (voir le journal).").arg(FD));
    // Left locked by a copy no journal names (the server stopped during one taken by hand): nothing of ours
    // runs on it, every page written since is merged back.
    if (header->BackupState != TBackupState::Normal && !FOps.EndBackup(FD))
        Fail(
            QStringLiteral("La base %1 reste verrouillée par une copie de pages (voir le journal).").arg(FD));
    FPageSize = header->PageSize;
    // Stored later in the control file, which is how a following point recognises that the
    // database is still the same file.
    FFileId = FOps.PlainFileId(FD);
    FOps.MakeBackupDirectory(BackupDirectory(s.BACKUP_DIR, FD));
    FOps.MakeWorkFolder(TWorkFiles::WorkFolderOf(FD));
    FObserver.ProgressStepIt();
    // Only a level 1 try can return false; a full one succeeds or throws, so its result needs no
    // test.
    if (const std::optional<TBase> base = ChainBase(); base && !Take(base)) {
        FObserver.Log(QStringLiteral("Un point complet est pris à la place : une nouvelle chaîne commence."));
        Take(std::nullopt);
    } else if (!base) {
        Take(std::nullopt);
    }
    FObserver.Log(QStringLiteral("Point de restauration de niveau %1 du %2 rangé : %3")
                      .arg(FOutcome.Level)
                      .arg(FOutcome.Time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), FOutcome.Archive));
}

// Finds the newest full point that a level 1 can build on; none means that a full point is taken.
std::optional<TPointWork::TBase> TPointWork::ChainBase() {
    // Without an identity for the file no earlier point can be matched to it, so the chain starts
    // anew.
    if (FFileId.isEmpty())
        return std::nullopt;
    const QString dir = BackupDirectory(FSettings.BACKUP_DIR, FD);
    TArchiveLedger ledger(FSettings.ArchiveLedger, FSettings.BACKUP_PASSWORD,
                          [this](const QString& line) { FObserver.Log(line); });
    std::optional<TBase> base;
    for (const QFileInfo& fi :
         QDir(dir).entryInfoList({TArchiveName::Pattern(TArchiveKind::PointFull)}, QDir::Files)) {
        const std::optional<TArchiveName> name = TArchiveName::Parse(fi.fileName());
        if (!name || name->Kind != TArchiveKind::PointFull || (base && name->Time <= base->Time))
            continue;
        // Only a full point of this very file: the night's restore, or a swap, starts another one.
        const TArchiveIdentity id = ledger.Identify(fi.absoluteFilePath());
        // The base moves only when every test passes. With full points at 08:00, 12:00 and 16:00,
        // the last of another file, 12:00 is the answer. An empty GUID is turned down because Take
        // compares the new copy against it.
        if (OwnerOf(id, FD) == TArchiveOwner::Dossier && id.FileId == FFileId && !id.Guid.isEmpty())
            base = TBase{name->Time, id.Guid};
    }
    return base;
}

bool TPointWork::Take(const std::optional<TBase>& base) {
    const TCycleSettings& s = FSettings;
    const int level = base ? 1 : 0;
    const TWorkFiles files(FD);
    // Read once, so the archive name, the control file and the outcome bear the same time, the one
    // ChainBase later reads back from the name.
    const QDateTime time = FOps.Now();
    const TArchiveName name{base ? TArchiveKind::PointChange : TArchiveKind::PointFull, time,
                            base ? base->Time : QDateTime()};
    TCycleJournal& j = FJournal.J;
    // Starts from an empty journal, so a full point taken after a failed level 1 keeps none of its
    // paths.
    j = TCycleJournal();
    j.Kind = TWorkKind::Point;
    j.Dossier = s.Dossier;
    j.DataBase = FD;
    j.TmpFile = files.PageCopyFile();
    j.GbkFile = files.PointFile(level);
    j.ControlFile = files.ControlFile();
    j.ArchivePath = files.WorkFolder + name.Text();
    j.BackupDirectory = BackupDirectory(s.BACKUP_DIR, FD);
    j.BACKUP_Compression_7Z = s.BACKUP_Compression_7Z;
    j.GARDER_POINTS_JOURS = s.GARDER_POINTS_JOURS;
    for (const QString& work : j.WorkFiles())
        if (!work.isEmpty() && FOps.Exists(work))
            Fail(QStringLiteral("Fichier de travail déjà présent : ") + work);
    // Said before the server writes anything: a kill from here on is repaired by the next start.
    FJournal.Write(TJournalStage::Started);

    StepBanner(FObserver, QStringLiteral("Copie des pages de la base (niveau %1)").arg(level));
    if (!FOps.BackupPages(FD, j.TmpFile, level, {})) {
        // The server takes a level 1 against the last level 0 of its own history, which a restore empties.
        if (level == 1)
            return false;
        Fail(QStringLiteral("La copie des pages de la base a échoué (voir le journal)."));
    }
    FOutcome.Level = level;
    FOutcome.Time = time;
    QString guid;
    if (level == 0) {
        // Read by the server while the copy is still in its folder: the work folder is closed to it.
        const std::optional<TDataBaseHeader> copy = FOps.ReadHeader(j.TmpFile);
        guid = copy ? copy->BackupGuid : QString();
        if (guid.isEmpty())
            Fail(QStringLiteral("La copie complète ne donne pas l'identifiant qui la lie à ses suites : ") +
                 j.TmpFile);
    } else {
        const std::optional<TPageCopyLink> link =
            ReadPageCopyLink(FOps.ReadFile(j.TmpFile, PageCopyLinkBytes));
        // A successful copy is not enough: its own header must say level 1 and name the GUID of
        // the chosen full point, or the two could not be restored together.
        if (!link || link->Level != 1 || link->BaseGuid.compare(base->Guid, Qt::CaseInsensitive) != 0) {
            FObserver.Log(QStringLiteral(
                              "La copie de niveau 1 n'a pas été prise sur le point complet du %1 (%2) : elle "
                              "n'est pas gardée.")
                              .arg(base->Time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                                   link ? link->BaseGuid : QStringLiteral("en-tête illisible")));
            // The full point that follows uses the same page copy path and would fail on finding
            // it occupied.
            FOps.Remove(j.TmpFile);
            return false;
        }
        // Both levels record the full point's GUID, which ties a chain together.
        guid = base->Guid;
    }
    // Written once the copy's link is verified and before the file changes folder.
    FJournal.Write(TJournalStage::BackupDone);
    FObserver.ProgressStepIt();
    // Into the program's own folder: the server's account writes the database's folder.
    if (FOps.HardLink(j.TmpFile, j.GbkFile))
        FOps.StrictDelete(j.TmpFile);
    else
        FOps.StrictMove(j.TmpFile, j.GbkFile);
    TBackupControl control;
    // Measured on the file in its final place, the one archived beside this control file.
    control.Bytes = FOps.FileSize(j.GbkFile);
    control.PageSize = FPageSize;
    control.Source = FD;
    control.Date = time;
    control.Version = QString::fromStdString(quillon::platform::ProgramVersionText());
    control.Level = level;
    control.Base = base ? base->Time : QDateTime();
    control.Guid = guid;
    control.FileId = FFileId;
    FOps.WriteFile(j.ControlFile, control.Text());

    StepBanner(FObserver, QStringLiteral("Compression 7z"));
    const QStringList archived{j.GbkFile, j.ControlFile};
    // At the lowest priority throughout: the application works meanwhile, nobody waits for it.
    const std::unique_ptr<IArchiveTask> task =
        FOps.StartArchive(archived, j.ArchivePath, quint32(s.BACKUP_Compression_7Z));
    // Wait ends before the call is made, while the test is handed over as a function for
    // ArchiveIsWhole to run.
    if (!ArchiveIsWhole(
            FOps, FObserver, task->Wait(), [&task] { return task->Tested(); }, j.ArchivePath))
        Fail(QStringLiteral("L'archive du point de restauration n'a pas pu être faite (voir le journal)."));
    FObserver.ProgressStepIt();
    if (!StoreArchive(FOps, FObserver, FJournal, archived, FOutcome.Archive))
        Fail(QStringLiteral("L'archive du point de restauration n'a pas pu être rangée (voir le journal)."));
    // Reached only with the new archive stored, so a failed point removes no older ones.
    PruneStoredArchives(FOps, FJournal);
    FObserver.ProgressStepIt();
    return true;
}
