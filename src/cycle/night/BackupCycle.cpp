#include "BackupCycle.h"

#include "ArchiveRotation.h"
#include "BackupControl.h"
#include "CycleArchive.h"
#include "CycleRecovery.h"
#include "DataBaseSteps.h"
#include "FileOperations.h"
#include "FileVersion.h"
#include "ResultTexts.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

namespace {

// How long the online validation waits for each of a table's two locks (the table's, then its garbage
// collection's) while a writer holds it; past that the table is left to the offline validation. It bounds
// the validation's wait, not the writers': once the table is locked, a writer of that table waits until the
// table is checked, however long that takes, and one whose transaction is NO WAIT (or whose lock timeout is
// shorter) gets a lock conflict instead. Readers are never held up.
constexpr int OnlineValidationLockTimeout = 3;

// Runs `body`, then `always` however `body` left. An error in either is raised once `always` has run,
// so that the blocks around it still run; a later error replaces an earlier one.
void Guarded(const std::function<void()>& body, const std::function<void()>& always) {
    std::exception_ptr pending;
    try {
        body();
    } catch (...) {
        pending = std::current_exception();
    }
    try {
        always();
    } catch (...) {
        pending = std::current_exception();
    }
    if (pending)
        std::rethrow_exception(pending);
}

TServiceNow ServiceNow(ICycleOperations& ops, const QString& service) {
    if (service.isEmpty())
        return TServiceNow::None;
    switch (ops.QueryServiceState(service)) {
    case quillon::platform::ServiceState::Running:
        return TServiceNow::Running;
    case quillon::platform::ServiceState::Stopped:
        return TServiceNow::Stopped;
    default:
        return TServiceNow::Unknown;
    }
}

} // namespace

TBackupCycle::TBackupCycle(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer)
    : FSettings(std::move(settings)), FOps(ops), FObserver(observer), FJournal(ops) {}

TCycleOutcome TBackupCycle::Run() {
    return Attempt(false, {});
}

TCycleOutcome TBackupCycle::Recover(const QString& journalPath) {
    return Attempt(true, journalPath);
}

TCycleOutcome TBackupCycle::Attempt(bool recoverOnly, const QString& journalPath) {
    TCycleOutcome outcome;
    outcome.Dossier = FSettings.Dossier;
    outcome.Start = FOps.Now();
    try {
        Steps(recoverOnly, journalPath);
    } catch (const std::exception& e) {
        FObserver.Log(ExceptionLogLine(e));
    }
    outcome.Code = FCode;
    outcome.Text = CycleResultText(FCode);
    if (FCode == Code(TCycleResult::OwnerNotCycleUser))
        outcome.Text = OwnerRefusal(FRun.owner, FSettings.Connection.User, FSettings.Dossier);
    outcome.Notice = FNotice;
    if (!FArchiveFile.isEmpty()) {
        outcome.Archive = FArchiveFile;
        outcome.ArchiveBytes = FOps.FileSize(FArchiveFile);
    }
    outcome.Service = ServiceNow(FOps, FSettings.TavoService);
    outcome.Timings = FTimings;
    return outcome;
}

void TBackupCycle::Steps(bool recoverOnly, const QString& journalPath) {
    SetResult(TCycleResult::ExceptionEscaped);
    FObserver.ProgressStyle(pbstMarquee);
    FRun = TRunState();
    FJournal = TJournalKeeper(FOps);
    FTimings.clear();
    FStepClock.invalidate();
    FNotice.clear();
    FRun.D = QDir::cleanPath(QDir::current().absoluteFilePath(FSettings.DataBase));
    if (!FSettings.DataBaseRefused.isEmpty()) {
        FNotice = FSettings.DataBaseRefused;
        FObserver.Log(QStringLiteral("!! ") + FNotice);
        return SetResult(TCycleResult::DatabaseMissing);
    }
    // Renaming a link would leave the database it leads to behind, changed and shut down: the cycle works on
    // the file itself and the link stays as it is.
    if (!FSettings.DataBaseLink.isEmpty())
        FObserver.Log(QStringLiteral("IBFILE est un lien symbolique, la base traitée est : ") + FRun.D);
    FJournal.SetPath(JournalPath(FSettings.JournalIndex, FRun.D, TWorkKind::Night));
    // A repair names its journal; an attempt looks for its own, then for any other work's on its database
    // and where earlier versions kept it.
    QString found = journalPath;
    if (found.isEmpty()) {
        found = FJournal.Path();
        for (const QString& other : JournalPaths(FSettings.JournalIndex, FRun.D))
            if (!FOps.Exists(found) && FOps.Exists(other))
                found = other;
    }
    std::optional<TJournalIndex::TEntry> indexed;
    std::optional<TCycleJournal> journal;
    try {
        indexed = IndexEntry(found);
        journal = FOps.LoadJournal(found);
        if (journal)
            if (const QString why = JournalOutOfBounds(*journal, Bounds(indexed)); !why.isEmpty())
                throw EJournalRefused(QStringLiteral("Journal de reprise refusé : %1 (%2)").arg(found, why));
    } catch (const Exception& e) {
        // Nothing is touched on a guess; the administrator is told where the database is.
        FObserver.Log(ExceptionLogLine(e));
        FNotice = e.Message() + QLatin1Char(' ');
        // What the journal says may be true: a cycle cut short may have left the database in shutdown or
        // moved aside, and the service would write into what is being put right.
        if (dynamic_cast<const EJournalRefused*>(&e))
            FNotice += FSettings.TavoService.isEmpty()
                           ? QStringLiteral("Avant d'agir à la main, mettez la base hors ligne (shutdown). ")
                           : QStringLiteral("Avant d'agir à la main, arrêtez le service %1 et mettez la base "
                                            "hors ligne (shutdown). ")
                                 .arg(FSettings.TavoService);
        FNotice += RecoveryAdvice(FOps, indexed ? indexed->DataBase : FRun.D, found);
        FObserver.Log(QStringLiteral("!! ") + FNotice);
        return SetResult(TCycleResult::RecoveryIncomplete);
    }
    // A restore point cut short is put right, and the night goes on: the database was never moved.
    if (journal && journal->Point() && !recoverOnly) {
        TCycleRecovery recovery(FOps, FObserver);
        if (!recovery.Recover(found, *journal)) {
            FNotice = RecoveryAdvice(FOps, journal->DataBase, found, &*journal);
            FObserver.Log(QStringLiteral("!! ") + FNotice);
            return SetResult(TCycleResult::RecoveryIncomplete);
        }
    } else if (journal && journal->ArchivePending && !recoverOnly) {
        FinishPendingArchive(found, *journal);
    } else if (journal) {
        // What a killed attempt left is repaired before anything else; this attempt ends there.
        TCycleRecovery recovery(FOps, FObserver);
        const bool repaired = recovery.Recover(found, *journal);
        FArchiveFile = recovery.Stored();
        if (repaired)
            return SetResult(TCycleResult::Interrupted);
        FNotice = RecoveryAdvice(FOps, journal->DataBase, found, &*journal);
        FObserver.Log(QStringLiteral("!! ") + FNotice);
        return SetResult(TCycleResult::RecoveryIncomplete);
    }
    if (recoverOnly)
        return SetResult(TCycleResult::Interrupted);
    // A folder, or an empty name taken as the current folder, is no database: leave everything untouched.
    if (!FOps.IsFile(FRun.D))
        return SetResult(TCycleResult::DatabaseMissing);
    PrepareWorkPaths();
    Guarded([this] { RefuseLeftWorkFiles(); }, [this] { ForgetWorkFiles(); });
}

std::optional<TJournalIndex::TEntry> TBackupCycle::IndexEntry(const QString& journalPath) const {
    if (FSettings.JournalIndex.isEmpty())
        return std::nullopt;
    for (const TJournalIndex::TEntry& e : TJournalIndex(FSettings.JournalIndex).Entries())
        if (e.Journal == journalPath)
            return e;
    return std::nullopt;
}

TJournalBounds TBackupCycle::Bounds(const std::optional<TJournalIndex::TEntry>& indexed) const {
    // The dossier's database and service as the settings give them, and as the program wrote them in the
    // index when the journal was opened: the settings may have changed since.
    TJournalBounds b;
    if (!FSettings.DataBase.isEmpty())
        b.DataBases << FRun.D;
    if (!FSettings.TavoService.isEmpty())
        b.Services << FSettings.TavoService;
    if (indexed) {
        b.DataBases << indexed->DataBase;
        if (!indexed->Service.isEmpty())
            b.Services << indexed->Service;
    }
    for (const QString& db : std::as_const(b.DataBases))
        b.BackupDirectories << BackupDirectory(FSettings.BACKUP_DIR, db);
    return b;
}

void TBackupCycle::FinishPendingArchive(const QString& journalPath, const TCycleJournal& journal) {
    TCycleRecovery recovery(FOps, FObserver);
    const bool finished = recovery.FinishArchive(journalPath, journal);
    FArchiveFile = recovery.Stored();
    if (finished)
        return;
    // Named after the archive they were meant for: the dated folder says which night they come from.
    const QFileInfo archive(journal.ArchivePath);
    const QString aside =
        archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName() + QLatin1Char('/');
    FOps.MakeFolder(aside);
    const QStringList left = journal.ArchiveFiles() << journal.ArchivePath;
    for (const QString& file : left)
        if (FOps.Exists(file))
            FOps.StrictMove(file, aside + QFileInfo(file).fileName());
    FOps.Remove(journal.ArchivePath + QStringLiteral(".part"));
    const QString oldKept = KeepOldDataBaseAside(journal);
    if (!FOps.RemoveJournal(journalPath))
        throw EInOutError(QStringLiteral("Journal de reprise impossible à supprimer : ") + journalPath);
    FNotice = QStringLiteral("L'archive du traitement précédent n'a pas pu être terminée : ses fichiers sont "
                             "gardés dans %1")
                  .arg(aside);
    if (!oldKept.isEmpty())
        FNotice += QStringLiteral(", l'ancienne base dans ") + oldKept;
    FObserver.Log(QStringLiteral("!! ") + FNotice);
}

QString TBackupCycle::KeepOldDataBaseAside(const TCycleJournal& journal) {
    // The old database the commit could not hand on would stop every later night as a left work file.
    // Renamed where it is: no space needed, whatever disk the work folder is on. Only with a database at
    // D: otherwise it may be the only one.
    if (journal.OldFile.isEmpty() || !FOps.Exists(journal.OldFile) || !FOps.Exists(journal.DataBase))
        return {};
    QDateTime night = ArchiveNameTime(QFileInfo(journal.ArchivePath).fileName());
    if (!night.isValid())
        night = FOps.Now();
    const QString kept = KeptDataBaseName(journal.DataBase, TKeptDataBase::OldAside, night);
    if (FOps.Exists(kept) || !FOps.Rename(journal.OldFile, kept)) {
        FObserver.Log(QStringLiteral("!! L'ancienne base n'a pas pu être renommée en %1, elle reste ici : %2")
                          .arg(kept, journal.OldFile));
        return {};
    }
    FOps.FlushFolder(QFileInfo(journal.DataBase).absolutePath());
    return kept;
}

void TBackupCycle::StepBanner(const QString& title) {
    ::StepBanner(FObserver, title);
}

void TBackupCycle::PrepareWorkPaths() {
    TRunState& r = FRun;
    r.backupDirectory = BackupDirectory(FSettings.BACKUP_DIR, r.D);
    FOps.MakeBackupDirectory(r.backupDirectory);
    const TWorkFiles files(r.D);
    r.tmpFile = files.TmpFile();
    r.workFolder = files.WorkFolder;
    r.gbkFile = files.BackupFile();
    r.controlFile = files.ControlFile();
    r.oldFile = files.OldFile();
    r.newFile = files.NewFile();
    r.archivePath = r.workFolder + ArchiveName(FOps.Now());
    r.propertiesCopy = files.PropertiesCopy(FSettings.PropertiesFile);
    r.keptDataBase = files.KeptDataBase();

    TCycleJournal& j = FJournal.J;
    j.Dossier = FSettings.Dossier;
    j.DataBase = r.D;
    j.TmpFile = r.tmpFile;
    j.OldFile = r.oldFile;
    j.NewFile = r.newFile;
    j.GbkFile = r.gbkFile;
    j.ControlFile = r.controlFile;
    j.PropertiesCopy = FSettings.PropertiesFile.isEmpty() ? QString() : r.propertiesCopy;
    j.KeptDataBase = FSettings.BACKUP_WITH_OLD_IB == 1 ? r.keptDataBase : QString();
    j.ArchivePath = r.archivePath;
    j.BackupDirectory = r.backupDirectory;
    j.BACKUP_MAX = FSettings.BACKUP_MAX;
    j.Retention = FSettings.Retention;
    j.BACKUP_Compression_7Z = FSettings.BACKUP_Compression_7Z;
}

void TBackupCycle::RefuseLeftWorkFiles() {
    // It holds the backup and the old database, and root writes there all night: a link put in its place,
    // or a folder another account could fill, would take those files, and root's changes, elsewhere.
    try {
        FOps.MakeWorkFolder(FRun.workFolder);
    } catch (const Exception& e) {
        FNotice = e.Message();
        FObserver.Log(QStringLiteral("!! ") + FNotice);
        return SetResult(TCycleResult::WorkFilePresent);
    }
    for (const QString& work : {FRun.tmpFile, FRun.gbkFile, FRun.oldFile, FRun.newFile})
        if (FOps.Exists(work))
            return SetResult(TCycleResult::WorkFilePresent);
    GuardedSteps();
}

void TBackupCycle::ForgetWorkFiles() {
    // Left running only when an error cut the commit short: nothing may outlive the cycle.
    StopCompression();
    FRun.archiveList.clear();
    // The cycle's last act, whatever its result: there is nothing left to repair, or only the archive,
    // which the next attempt finishes.
    if (FJournal.Written() && !FRun.archivePending && !FOps.RemoveJournal(FJournal.Path()))
        FObserver.Log(QStringLiteral("!! Journal de reprise impossible à supprimer : ") + FJournal.Path());
}

void TBackupCycle::GuardedSteps() {
    try {
        FObserver.ProgressInit(10, pbstNormal);
        // Before the service is touched: a refused login would otherwise leave it stopped.
        if (!DataBaseAnswers())
            return;
        FStepClock.start();
        if (!ValidateBeforeStop())
            return SetResult(TCycleResult::ValidationFailed);
        FJournal.Write(TJournalStage::Started);
        if (!StopService())
            return SetResult(TCycleResult::ServiceStopFailed);
        FObserver.ProgressStepIt();
        if (!EnoughDiskSpace())
            return SetResult(TCycleResult::NotEnoughSpace);
        Timed(QStringLiteral("service stop"));
        FObserver.ProgressStepIt();
        // After the restart, the archive is finished whatever cut the commit or the restart short: its
        // files are journaled for it and would otherwise block the next attempts.
        Guarded([this] { Guarded([this] { ShutDownDataBase(); }, [this] { BringBackOnline(); }); },
                [this] {
                    if (FRun.archiveAfterRestart)
                        FinishArchive();
                });
    } catch (const std::exception& e) {
        // An error that follows a failure already named does not hide it.
        if (!Succeeded() && FCode != Code(TCycleResult::ExceptionEscaped)) {
            FObserver.Log(QStringLiteral("Erreur consécutive à l'échec précédent (résultat %1 conservé) : ")
                              .arg(FCode) +
                          ExceptionLogLine(e));
            return;
        }
        FObserver.Log(ExceptionLogLine(e));
        SetResult(TCycleResult::ExceptionCaught);
    }
}

bool TBackupCycle::DataBaseAnswers() {
    if (!FOps.CheckCredentials()) {
        SetResult(TCycleResult::ShutdownFailed);
        return false;
    }
    const std::optional<TDataBaseHeader> header = FOps.ReadHeader(FRun.D);
    if (!header) {
        SetResult(TCycleResult::ShutdownFailed);
        return false;
    }
    FRun.header = *header;
    // A page copy cut short that no journal names (one taken by hand, the server stopped under it): every
    // page written since is merged back before the night copies it.
    if (header->BackupState != TBackupState::Normal && !FOps.EndBackup(FRun.D)) {
        SetResult(TCycleResult::ShutdownFailed);
        return false;
    }
    // An earlier attempt may have left it in shutdown when the server did not answer in time; its owner
    // could not be read.
    if (header->ShutDown && !BringDataBaseOnline(FOps, FObserver, FRun.D)) {
        SetResult(TCycleResult::ShutdownFailed);
        return false;
    }
    FRun.header.ShutDown = false;
    // Smaller pages than the original's could not hold its longest index keys.
    FRun.pageSize = std::max(4096, header->PageSize);
    FRun.owner = FOps.DataBaseOwner(FRun.D);
    if (FRun.owner.isEmpty()) {
        SetResult(TCycleResult::ShutdownFailed);
        return false;
    }
    // The restore makes its own account the owner of the new file.
    if (!OwnerRefusal(FRun.owner, FSettings.Connection.User, FSettings.Dossier).isEmpty()) {
        FObserver.Log(
            QStringLiteral("La base %1 appartient à %2 et le traitement se connecte en %3 : la "
                           "restauration lui donnerait un autre propriétaire. Renseigner IB_USER=%2 "
                           "et IB_PASSWORD dans la section [%4] ; ni la base ni le service n'ont été "
                           "touchés.")
                .arg(FRun.D, UserSetting(FRun.owner), FSettings.Connection.User, FSettings.Dossier));
        SetResult(TCycleResult::OwnerNotCycleUser);
        return false;
    }
    return true;
}

bool TBackupCycle::ValidateBeforeStop() {
    if (!FSettings.DoValidate || !FSettings.VALIDATION_AVANT_ARRET)
        return true;
    StepBanner(QStringLiteral("Validation de la base en ligne"));
    const TOnlineValidation v = FOps.ValidateDataBaseOnline(FRun.D, OnlineValidationLockTimeout);
    Timed(QStringLiteral("validation before the stop"));
    if (!v.Ran || !v.Damaged.isEmpty()) {
        FObserver.Log((v.Ran ? QStringLiteral("!! La validation en ligne a trouvé des erreurs dans : ") +
                                   v.Damaged.join(QStringLiteral(", "))
                             : QStringLiteral("!! La validation en ligne n'a pas pu être faite")) +
                      QStringLiteral(" ; ni le service ni la base n'ont été arrêtés, la base n'a pas été "
                                     "déplacée."));
        return false;
    }
    FRun.validatedOnline = v.Clean();
    if (FRun.validatedOnline) {
        FObserver.Log(
            QStringLiteral("Validation en ligne sans erreur : la base ne sera pas validée de nouveau "
                           "hors ligne."));
        return true;
    }
    if (!v.Busy.isEmpty())
        FObserver.Log(
            QStringLiteral("Validation en ligne incomplète, tables occupées au-delà de %1 s : %2 ; la "
                           "base sera validée hors ligne.")
                .arg(OnlineValidationLockTimeout)
                .arg(v.Busy.join(QStringLiteral(", "))));
    // The server gives up on what it cannot read without saying why here: that is where damage hides.
    if (!v.Unfinished.isEmpty())
        FObserver.Log(QStringLiteral("Validation en ligne abandonnée par le serveur dans la table %1, sans "
                                     "message d'erreur (le journal du serveur en donne la raison), les "
                                     "tables suivantes non vérifiées : la base sera validée hors ligne.")
                          .arg(v.Unfinished.join(QStringLiteral(", "))));
    if (v.Busy.isEmpty() && v.Unfinished.isEmpty())
        FObserver.Log(QStringLiteral("Validation en ligne inachevée : la base sera validée hors ligne."));
    return true;
}

bool TBackupCycle::StopService() {
    const QString& service = FSettings.TavoService;
    if (service.isEmpty())
        return true;
    const bool stopped =
        StopDossierService(FOps, FJournal, service, FRun.stoppedByCycle, TJournalStage::ServiceStopped);
    FRun.serviceDown = FRun.stoppedByCycle;
    // One that was not running may be on its way up or down: it must be still before the database moves.
    return FRun.stoppedByCycle ? stopped : WaitForServiceState(FOps, service, ServiceState::Stopped);
}

bool TBackupCycle::EnoughDiskSpace() {
    const qint64 size = FOps.FileSize(FRun.D);
    StepBanner(QStringLiteral("Vérification de l'espace disque"));
    const QString folder = QFileInfo(FRun.D).absolutePath();
    if (FOps.IsNetworkFolder(folder)) {
        FObserver.Log(QStringLiteral("  -> sur le réseau, on ne vérifie pas..."));
        return true;
    }
    if (2 * size < FOps.FreeSpace(folder))
        return true;
    FObserver.Log(QStringLiteral("Disque : ") + folder);
    FObserver.Log(QStringLiteral("  -> espace dispo : ") + QString::number(FOps.FreeSpace(folder)));
    FObserver.Log(QStringLiteral("  -> espace voulu : ") + QString::number(2 * size));
    return false;
}

void TBackupCycle::ShutDownDataBase() {
    StepBanner(QStringLiteral("Shutdown de la base"));
    FRun.offline = true;
    if (!FOps.SetDataBaseOnline(FRun.D, false))
        return SetResult(TCycleResult::ShutdownFailed);
    FJournal.Write(TJournalStage::ShutDown);
    Timed(QStringLiteral("shutdown"));
    FObserver.ProgressStepIt();
    Guarded([this] { MoveAsideAndValidate(); }, [this] { CommitOrRollBack(); });
}

void TBackupCycle::MoveAsideAndValidate() {
    if (!FOps.Rename(FRun.D, FRun.oldFile))
        return SetResult(TCycleResult::RenameFailed);
    FOps.FlushFolder(DataBaseFolder());
    FJournal.Write(TJournalStage::MovedToOld);
    FObserver.ProgressStepIt();
    if (FRun.validatedOnline) {
        FObserver.Log(QStringLiteral("Validation hors ligne sautée : la base a été validée en ligne avant "
                                     "l'arrêt."));
    } else if (FSettings.DoValidate) {
        StepBanner(QStringLiteral("Validation de la base"));
        if (!FOps.ValidateDataBase(FRun.oldFile))
            return SetResult(TCycleResult::ValidationFailed);
        Timed(QStringLiteral("validation"));
    }
    FObserver.ProgressStepIt();
    FObserver.ProgressStepIt();
    Guarded([this] { BackupAndRestore(); }, [this] { KeepBackupForArchive(); });
}

void TBackupCycle::BackupAndRestore() {
    StepBanner(QStringLiteral("Backup de la base"));
    if (!FOps.BackupDataBase(FRun.oldFile, FRun.tmpFile, {boNoGarbageCollect},
                             [this](const QString& line) { FRun.backupOutput.Add(line); }))
        return SetResult(TCycleResult::BackupFailed);
    // The server wrote it open to all; it stays the server's, which reads it back for the restore.
    KeepGoing([this] { FOps.MakePrivate(FRun.tmpFile); });
    FOps.FlushFile(FRun.tmpFile);
    FJournal.Write(TJournalStage::BackupDone);
    WriteControlFile();
    StartCompression();
    Timed(QStringLiteral("backup"));
    FObserver.ProgressStepIt();
    StepBanner(QStringLiteral("Restauration de la base"));
    const qint64 backupBytes = FOps.FileSize(FRun.tmpFile);
    TRestoreJob job{FRun.newFile,
                    FRun.tmpFile,
                    FSettings.PageBuffers,
                    FRun.pageSize,
                    FRun.owner,
                    [this, backupBytes](const TGbakOutput& restored) {
                        return CompareRestoreWithBackup(FRun.backupOutput, restored, backupBytes);
                    },
                    [this](const QString& line) { FObserver.Log(line); }};
    const TRestoreResult restored = RestoreAndVerify(FOps, FObserver, job);
    if (restored.Failure == TRestoreFailure::Differs)
        FObserver.Log(restored.Verdict.logLine);
    if (!restored.Ok())
        return SetResult(TCycleResult::RestoreFailed);
    Timed(QStringLiteral("restore"));
    // Nothing is left for 7-Zip to give way to: the database waits offline for the archive from now on, and
    // the configuration's flush leaves the processors to it.
    if (FRun.archiveTask)
        FRun.archiveTask->HurryWriting();
    FObserver.ProgressStepIt();
    StepBanner(QStringLiteral("GFix de la base"));
    // The restore leaves it writable to be configured; a read-only original is made read-only again.
    if (!FOps.ConfigureDataBase(FRun.newFile, FSettings.PageBuffers, FRun.header.ReadOnly))
        return SetResult(TCycleResult::GFixFailed);
    SayHeaderChange();
    TakeOriginalsAccess();
    // What the commit renames into D must be this file, never a link put in its place since.
    FRun.newFileId = FOps.PlainFileId(FRun.newFile);
    if (FRun.newFileId.isEmpty())
        return SetResult(TCycleResult::RestoreFailed);
    // Written without forced writes: its pages may still be only in memory.
    FOps.FlushFile(FRun.newFile);
    FJournal.Write(TJournalStage::RestoreDone);
    Timed(QStringLiteral("configuration"));
    FObserver.ProgressStepIt();
    SetResult(TCycleResult::Ok);
    FObserver.ProgressStepIt();
}

void TBackupCycle::WriteControlFile() {
    const TBackupControl control = TBackupControl::FromBackup(
        FRun.backupOutput, FOps.FileSize(FRun.tmpFile), FRun.pageSize, FRun.D, FOps.Now(),
        QString::fromStdString(quillon::platform::ProgramVersionText()));
    try {
        FOps.WriteFile(FRun.controlFile, control.Text());
        FRun.controlWritten = true;
    } catch (const Exception& e) {
        // The archive is still a backup without it; a restore from it is only verified less.
        FObserver.Log(ExceptionLogLine(e));
        FOps.Remove(FRun.controlFile);
        FJournal.J.ControlFile.clear();
    }
}

void TBackupCycle::SayHeaderChange() {
    if (const std::optional<TDataBaseHeader> now = FOps.ReadHeader(FRun.newFile))
        FObserver.Log(HeaderChangeLine(FRun.header, *now));
}

void TBackupCycle::StartCompression() {
    TRunState& r = FRun;
    // Said before the links exist: a killed run's recovery then knows they are its own.
    FJournal.Write(TJournalStage::Compressing);
    // Links give the archive its names without copying; where the file system has none, the archive is
    // written at the commit instead.
    r.gbkLinked = FOps.HardLink(r.tmpFile, r.gbkFile);
    if (!r.gbkLinked)
        return;
    // Without a SymmetricDS service there is no properties file to keep. One that cannot be copied now is
    // copied after the restore, where its error ends the cycle.
    if (!FSettings.PropertiesFile.isEmpty()) {
        try {
            FOps.StrictCopy(FSettings.PropertiesFile, r.propertiesCopy);
        } catch (const Exception&) {
            return;
        }
        r.propertiesCopied = true;
    }
    QStringList files{r.gbkFile};
    if (r.controlWritten)
        files << r.controlFile;
    if (r.propertiesCopied)
        files << r.propertiesCopy;
    if (FSettings.BACKUP_WITH_OLD_IB == 1) {
        r.keptLinked = FOps.HardLink(r.oldFile, r.keptDataBase);
        if (!r.keptLinked)
            return;
        files << r.keptDataBase;
    }
    // With the archive after the restart, 7-Zip waits for the restart: even at the lowest priority it slows
    // the restore (they share the disk and the memory), and the time offline is what that order shortens.
    if (FSettings.ARCHIVE_APRES_REDEMARRAGE)
        return;
    r.archiveTask = FOps.StartArchive(files, r.archivePath, quint32(FSettings.BACKUP_Compression_7Z));
}

void TBackupCycle::StopCompression() {
    if (FRun.archiveTask) {
        FRun.archiveTask->Stop();
        FRun.archiveTask.reset();
    }
}

void TBackupCycle::KeepBackupForArchive() {
    if (FRun.gbkLinked)
        FOps.StrictDelete(FRun.tmpFile);
    else
        FOps.StrictMove(FRun.tmpFile, FRun.gbkFile);
    FRun.archiveList << FRun.gbkFile;
    if (FRun.controlWritten)
        FRun.archiveList << FRun.controlFile;
    if (!FSettings.PropertiesFile.isEmpty()) {
        if (!FRun.propertiesCopied)
            FOps.StrictCopy(FSettings.PropertiesFile, FRun.propertiesCopy);
        FRun.archiveList << FRun.propertiesCopy;
    }
}

void TBackupCycle::CommitOrRollBack() {
    if (!Succeeded())
        return RollBackFiles();
    // The new file takes D first: whatever fails after this, a database stays at D.
    if (const TSwap swap = SwapIn(FOps, FRun.newFile, FRun.D, FRun.newFileId); swap != TSwap::Done) {
        FObserver.Log((swap == TSwap::Replaced ? QStringLiteral("!! ") : QString()) +
                      SwapFailure(swap, FRun.newFile, FRun.D));
        SetResult(TCycleResult::RenameFailed);
        return RollBackFiles();
    }
    // From here on the work files are the archive's: whatever fails, they stay journaled for the next
    // attempt to finish it, and never block it.
    try {
        FOps.FlushFolder(DataBaseFolder());
        FJournal.Write(TJournalStage::Committed);
        if (FSettings.BACKUP_WITH_OLD_IB == 1) {
            if (FRun.keptLinked)
                FOps.StrictDelete(FRun.oldFile);
            else
                FOps.StrictMove(FRun.oldFile, FRun.keptDataBase);
            FRun.archiveList << FRun.keptDataBase;
        } else {
            FOps.Remove(FRun.oldFile);
        }
        FJournal.Write(TJournalStage::OldHandled);
        Timed(QStringLiteral("swap"));
    } catch (...) {
        KeepArchiveForLater();
        throw;
    }
    // The database is the verified restored one: it serves again once 7-Zip has written the archive, or at
    // once with the archive after the restart. The archive's test, which only decides whether its files may
    // go, never holds the application up.
    if (!FSettings.ARCHIVE_APRES_REDEMARRAGE && !WaitForTheArchive())
        return ArchiveFailed();
    FRun.archiveAfterRestart = true;
}

bool TBackupCycle::WaitForTheArchive() {
    FObserver.StepLabel(QStringLiteral("Compression 7z"));
    try {
        // Not started beside the restore (no hard links there): written now. One that was started is
        // hurried since the restore ended.
        if (!FRun.archiveTask) {
            FRun.archiveTask = FOps.StartArchive(FRun.archiveList, FRun.archivePath,
                                                 quint32(FSettings.BACKUP_Compression_7Z));
            FRun.archiveTask->HurryWriting();
        }
        FRun.archiveWritten = FRun.archiveTask->Wait();
        Timed(QStringLiteral("waiting for the archive"));
        return ArchiveWasWritten(FObserver, *FRun.archiveWritten);
    } catch (...) {
        KeepArchiveForLater();
        throw;
    }
}

void TBackupCycle::FinishArchive() {
    try {
        if (!FRun.archiveWritten) {
            // After the restart 7-Zip keeps giving way to the application.
            FObserver.StepLabel(QStringLiteral("Compression 7z"));
            FRun.archiveTask = FOps.StartArchive(FRun.archiveList, FRun.archivePath,
                                                 quint32(FSettings.BACKUP_Compression_7Z));
            FRun.archiveWritten = FRun.archiveTask->Wait();
            Timed(QStringLiteral("waiting for the archive"));
        }
        if (FRun.archiveWritten->Ok())
            FObserver.StepLabel(QStringLiteral("Test de l'archive 7z"));
        const std::unique_ptr<IArchiveTask> task = std::move(FRun.archiveTask);
        const bool whole = ArchiveIsWhole(
            FOps, FObserver, *FRun.archiveWritten, [&task] { return task->Tested(); }, FRun.archivePath);
        Timed(QStringLiteral("test"));
        if (!whole)
            return ArchiveFailed();
        if (!StoreArchive(FOps, FObserver, FJournal, FRun.archiveList, FArchiveFile))
            return ArchiveFailed();
        PruneStoredArchives(FOps, FJournal);
        Timed(QStringLiteral("move and pruning"));
    } catch (...) {
        // The database is in place whatever failed here; what is left of the archive is finished later,
        // and the attempt ends through its exception path.
        KeepArchiveForLater();
        throw;
    }
}

void TBackupCycle::ArchiveFailed() {
    KeepArchiveForLater();
    // After the restart, a failure of the restart keeps its own code.
    if (Succeeded())
        SetResult(TCycleResult::ArchiveFailed);
    if (!FRun.archiveAfterRestart)
        return;
    // The restart was not held back for it: whoever reads the result must know that the night has no
    // archive yet.
    const QString notice =
        QStringLiteral("L'archive %1 n'a pas pu être terminée après le redémarrage : ses fichiers restent "
                       "dans %2 et le prochain traitement du dossier la refera.")
            .arg(QFileInfo(FRun.archivePath).fileName(), FRun.workFolder);
    FNotice = FNotice.isEmpty() ? notice : FNotice + QLatin1Char(' ') + notice;
    FObserver.Log(QStringLiteral("!! ") + notice);
}

void TBackupCycle::KeepArchiveForLater() {
    if (FRun.archivePending)
        return;
    // Kept first: even when the journal cannot say so, it stays, and the next start rolls it forward.
    FRun.archivePending = true;
    FJournal.J.ArchivePending = true;
    KeepGoing([this] { FJournal.Write(FJournal.J.Stage); });
    FObserver.Log(QStringLiteral("L'archive sera terminée au prochain traitement du dossier : ") +
                  FRun.archivePath);
}

void TBackupCycle::RollBackFiles() {
    StopCompression();
    for (const QString& work : std::as_const(FRun.archiveList))
        FOps.Remove(work);
    FRun.archiveList.clear();
    if (FRun.gbkLinked)
        FOps.Remove(FRun.gbkFile);
    if (FRun.controlWritten)
        FOps.Remove(FRun.controlFile);
    if (FRun.propertiesCopied)
        FOps.Remove(FRun.propertiesCopy);
    if (FRun.keptLinked)
        FOps.Remove(FRun.keptDataBase);
    FOps.Remove(FRun.tmpFile);
    FOps.Remove(FRun.newFile);
    const QString& D = FRun.D;
    if (!FOps.Exists(FRun.oldFile)) {
        if (FOps.Exists(D))
            FObserver.Log(QStringLiteral("La base d'origine est restée en place : ") + D);
        else
            FObserver.Log(QStringLiteral("!! Base d'origine introuvable, ni %1 ni %2").arg(D, FRun.oldFile));
    } else if (PutOriginalBack(FOps, FRun.oldFile, D)) {
        FObserver.Log(QStringLiteral("La base d'origine est remise en place : ") + D);
    } else {
        FObserver.Log(
            QStringLiteral("!! La base d'origine n'a pas pu être remise en place, elle est dans : ") +
            FRun.oldFile);
    }
}

void TBackupCycle::BringBackOnline() {
    StepBanner(QStringLiteral("Restart de la base"));
    if (!BringDataBaseOnline(FOps, FObserver, FRun.D) && Succeeded())
        SetResult(TCycleResult::RestartFailed);
    Timed(QStringLiteral("online"));
    FRun.offline = false;
    if (Succeeded() && !FSettings.TavoService.isEmpty() && FRun.stoppedByCycle) {
        FObserver.StepLabel(QStringLiteral("Restart du Service"));
        const bool running = RestartDossierService(FOps, FSettings.TavoService);
        Timed(QStringLiteral("service start"));
        FRun.serviceDown = !running;
        if (!running)
            SetResult(TCycleResult::ServiceRestartFailed);
    }
    FObserver.ProgressStepIt();
}

void TBackupCycle::Timed(const QString& step) {
    if (FStepClock.isValid())
        FTimings.push_back({step, double(FStepClock.restart()) / 1000.0, FRun.offline, FRun.serviceDown});
}

QString TBackupCycle::DataBaseFolder() const {
    return QFileInfo(FRun.D).absolutePath();
}

void TBackupCycle::KeepGoing(const std::function<void()>& change) {
    try {
        change();
    } catch (const Exception& e) {
        FObserver.Log(ExceptionLogLine(e));
    }
}

void TBackupCycle::TakeOriginalsAccess() {
    // The server made the file with its defaults; the original's owner, group and mode are the ones the
    // administrator chose, and who may read the database must not change with the night.
    KeepGoing([this] {
        if (!FOps.CopyOwnerAndMode(FRun.oldFile, FRun.newFile))
            FObserver.Log(QStringLiteral("WARNING : le propriétaire de la base d'origine n'a pas pu être "
                                         "repris (droits d'administrateur nécessaires) : ") +
                          FRun.newFile);
    });
}
