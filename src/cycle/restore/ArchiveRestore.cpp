#include "ArchiveRestore.h"

#include "ArchiveCatalog.h"
#include "DataBaseSteps.h"
#include "FileOperations.h"
#include "GbakOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Raised by a step that cannot go on; its message is the reason given to the person.
class ERestoreFailed : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ERestoreFailed"); }
};

} // namespace

TArchiveRestore::TArchiveRestore(TRestoreRequest request, ICycleOperations& ops, ICycleObserver& observer,
                                 TSay say)
    : FRequest(std::move(request)), FOps(ops), FObserver(observer), FSay(std::move(say)), FJournal(ops) {}

QString ServerReference(const QString& database) {
    return QFileInfo::exists(database) ? database : QFileInfo(database).absolutePath();
}

QString OtherSourceRefusal(const QString& archive, const QString& source, const QString& database) {
    return QStringLiteral(
               "L'archive %1 contient la base %2, pas celle du dossier (%3) : elle n'est restaurée "
               "qu'avec --accepter-autre-source.")
        .arg(archive, source, database);
}

void TArchiveRestore::Say(const QString& text) {
    FObserver.Log(text);
    if (FSay)
        FSay(text);
}

void TArchiveRestore::Fail(const QString& why) {
    throw ERestoreFailed(why);
}

TRestoreOutcome TArchiveRestore::Run() {
    FObserver.ProgressInit(6, pbstNormal);
    try {
        Steps();
    } catch (const std::exception& e) {
        const auto* failed = dynamic_cast<const ERestoreFailed*>(&e);
        FOutcome.Error = failed ? failed->Message() : ExceptionLogLine(e);
        Say((failed ? QStringLiteral("!! ") : QString()) + FOutcome.Error);
        try {
            PutBack();
        } catch (const std::exception& again) {
            FObserver.Log(ExceptionLogLine(again));
        }
    }
    try {
        // A service started on a database the server does not serve would only fail its users.
        if (FOutcome.Offline || FOutcome.OriginalAside)
            LeaveToRepair();
        else
            RestartService();
        if (FWorkFilesOurs)
            RemoveWorkFiles();
        // Whatever else the outcome, the world is as it says: nothing is left to repair.
        if (FJournal.Written() && !FJournalKept && !FOps.RemoveJournal(FJournal.Path()))
            FObserver.Log(QStringLiteral("!! Journal de reprise impossible à supprimer : ") +
                          FJournal.Path());
    } catch (const std::exception& e) {
        FObserver.Log(ExceptionLogLine(e));
        FOutcome.Ok = false;
    }
    FObserver.ProgressStepIt();
    return FOutcome;
}

void TArchiveRestore::Steps() {
    const TCycleSettings& s = FRequest.Settings;
    FD = QDir::cleanPath(QDir::current().absoluteFilePath(s.DataBase));
    const TWorkFiles files(FD, FRequest.WorkFolder);
    FWorkFolder = files.WorkFolder;
    FGbkFile = files.BackupFile();
    FControlFile = files.ControlFile();
    FJournal.SetPath(JournalPath(s.JournalIndex, FD, FRequest.Kind));
    const bool replace = FRequest.Target.isEmpty();
    FRestored = replace ? files.NewFile() : QDir::current().absoluteFilePath(FRequest.Target);
    FOutcome.DataBase = replace ? FD : FRestored;

    StepBanner(FObserver, QStringLiteral("Restauration d'une archive"));
    Say(QStringLiteral("Archive : ") + FRequest.Archive);
    Say(replace ? QStringLiteral("Remplace la base : ") + FD
                : QStringLiteral("Vers le fichier : ") + FRestored);
    if (!FOps.IsFile(FRequest.Archive))
        Fail(QStringLiteral("Archive introuvable : ") + FRequest.Archive);
    for (const QString& journal : JournalPaths(s.JournalIndex, FD))
        if (FOps.Exists(journal))
            Fail(QStringLiteral(
                     "Un traitement interrompu attend sa reprise (%1) : lancez d'abord « quillon RECOVER ».")
                     .arg(journal));
    if (FOps.Exists(FRestored))
        Fail(replace ? QStringLiteral("Fichier de travail déjà présent : ") + FRestored
                     : QStringLiteral("Le fichier existe déjà, il n'est pas remplacé : ") + FRestored);
    // Whoever else may write the target's folder could put a file of its own at the target's name and be
    // handed the backup, and a way into the work folder, as that file's owner.
    if (!replace) {
        try {
            FOps.CheckFolderKept(QFileInfo(FRestored).absolutePath(), ServerReference(FD));
        } catch (const Exception& e) {
            Fail(e.Message() +
                 QStringLiteral(" : la restauration ne va que dans un dossier modifiable par root "
                                "et le compte du serveur de bases seuls, ou partagé avec le "
                                "sticky bit comme /tmp."));
        }
    }
    // Root's own before root looks into it or writes there: the server's account writes the folder above.
    try {
        FOps.MakeWorkFolder(FWorkFolder);
    } catch (const Exception& e) {
        Fail(e.Message());
    }
    for (const QString& work : {FGbkFile, FControlFile})
        if (FOps.Exists(work))
            Fail(QStringLiteral("Fichier de travail déjà présent : ") + work);
    if (!FOps.CheckCredentials())
        Fail(QStringLiteral("Connexion au serveur de bases refusée."));
    FJournal.J.Kind = FRequest.Kind;
    FJournal.J.Dossier = s.Dossier;
    // A restore elsewhere names its own file: a repair then never touches the live database.
    FJournal.J.DataBase = replace ? FD : FRestored;
    FJournal.J.NewFile = FRestored;
    FJournal.J.GbkFile = FGbkFile;
    FJournal.J.ControlFile = FControlFile;
    if (replace && FOps.Exists(FD)) {
        FOutcome.KeptDataBase = FRequest.KeptDataBase.isEmpty()
                                    ? KeptDataBaseName(FD, TKeptDataBase::BeforeRestore, FOps.Now())
                                    : FRequest.KeptDataBase;
        if (FOps.Exists(FOutcome.KeptDataBase))
            Fail(QStringLiteral("Le nom prévu pour garder la base existe déjà : ") + FOutcome.KeptDataBase);
        FJournal.J.OldFile = FOutcome.KeptDataBase;
    }
    // Said before the first work file exists: a kill from here on is repaired by the next start.
    FJournal.Write(TJournalStage::Started);
    FWorkFilesOurs = true;
    // The server reads the backup as its own account, whoever owns the folder and whether a database is
    // still there: a file it makes where the restore goes names that account.
    if (!FOps.CreateDataBase(FRestored))
        Fail(QStringLiteral("Le serveur de bases ne peut pas créer de base à %1 (voir le journal).")
                 .arg(FRestored));
    FObserver.ProgressStepIt();

    PrepareBackup();
    RestoreAndVerify();
    if (replace)
        SwapIn();
    // A server restarting (its guardian, a package upgrade) answers again within a minute or two.
    if (!BringDataBaseOnline(FOps, FObserver, FOutcome.DataBase)) {
        // One that answers and refuses will not take it later either: the original, still whole, goes back.
        if (FMovedAside && FOps.ServerReachable())
            Fail(QStringLiteral("Le serveur de bases refuse de mettre en ligne la base restaurée (voir le "
                                "journal)."));
        return LeftOffline();
    }
    Say(QStringLiteral("Base restaurée et en ligne : ") + FOutcome.DataBase);
    if (!FOutcome.KeptDataBase.isEmpty())
        Say(QStringLiteral("L'ancienne base est gardée : ") + FOutcome.KeptDataBase);
    FOutcome.Ok = true;
}

void TArchiveRestore::LeftOffline() {
    // In place and verified: going back would need the very server that does not answer.
    FOutcome.Offline = true;
    FOutcome.Error =
        QStringLiteral("la base restaurée et vérifiée est à %1, hors ligne").arg(FOutcome.DataBase);
    Say(QStringLiteral("!! La base restaurée et vérifiée est en place, mais le serveur ne l'a pas remise en "
                       "ligne : ") +
        FOutcome.DataBase);
    if (!FOutcome.KeptDataBase.isEmpty()) {
        FOutcome.Error += QStringLiteral(" ; la base remplacée est gardée : ") + FOutcome.KeptDataBase;
        Say(QStringLiteral("L'ancienne base est gardée : ") + FOutcome.KeptDataBase);
    }
}

void TArchiveRestore::PrepareBackup() {
    StepBanner(FObserver, QStringLiteral("Test de l'archive"));
    const TArchiveResult tested = FOps.TestArchive(FRequest.Archive);
    // 7-Zip cannot tell a wrong password from damage in an encrypted archive: both are said.
    if (!tested.Ok() && (!FRequest.Settings.BACKUP_PASSWORD.isEmpty() ||
                         tested.Words.contains(QLatin1String("password"), Qt::CaseInsensitive)))
        Fail(QStringLiteral("Archive illisible : mot de passe (BACKUP_PASSWORD) absent ou faux, ou archive "
                            "abîmée : ") +
             tested.Words);
    if (!tested.Ok())
        Fail(QStringLiteral("Archive illisible ou abîmée : ") + tested.Words);
    TArchiveItems items;
    const TArchiveResult listed = FOps.ListArchive(FRequest.Archive, items);
    if (!listed.Ok())
        Fail(QStringLiteral("Archive illisible : ") + listed.Words);
    // With a password every archive the program writes is encrypted, item by item: a plain one, which needs
    // no password to make, may come from anyone who can write the backup folder or the destination.
    if (!FRequest.Settings.BACKUP_PASSWORD.isEmpty() && !items.Plain.isEmpty())
        Fail(QStringLiteral("L'archive %1 n'est pas chiffrée (%2 en clair) alors que BACKUP_PASSWORD est "
                            "défini : n'importe qui pouvant écrire là où elle était a pu la faire, elle "
                            "n'est pas restaurée.")
                 .arg(FRequest.Archive, items.Plain.join(QStringLiteral(", "))));
    if (!items.Names.contains(TWorkFiles::BackupName))
        Fail(QStringLiteral("L'archive ne contient pas de backup (%1).").arg(TWorkFiles::BackupName));
    FObserver.ProgressStepIt();

    StepBanner(FObserver, QStringLiteral("Extraction du backup"));
    QStringList wanted{TWorkFiles::BackupName};
    const bool hasControl = items.Names.contains(BackupControlName());
    if (hasControl)
        wanted << BackupControlName();
    const TArchiveResult extracted = FOps.ExtractArchive(FRequest.Archive, wanted, FWorkFolder, FRestored);
    if (!extracted.Ok())
        Fail(QStringLiteral("Extraction impossible : ") + extracted.Words);
    // Gone before the restore: replacing a database delays the new file, and a repair after a kill in that
    // time would miss it.
    if (!FOps.Remove(FRestored))
        Fail(QStringLiteral("Fichier de travail impossible à supprimer : ") + FRestored);
    if (hasControl) {
        QByteArray text;
        try {
            text = FOps.ReadFile(FControlFile, ControlFileMost);
        } catch (const Exception& e) {
            Fail(QStringLiteral("Fichier de contrôle illisible : ") + e.Message());
        }
        FControl = TBackupControl::Parse(text);
        FOutcome.Control = FControl;
        // A control that does not read could not vouch for the restore.
        if (!FControl)
            Fail(QStringLiteral("Fichier de contrôle de l'archive illisible : ") + BackupControlName());
        Say(QStringLiteral("Backup du %1, de %2, %3 octets.")
                .arg(FControl->Date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), FControl->Source)
                .arg(FControl->Bytes));
        // Two dossiers' archives may share a folder: the other's data never replaces this one's unasked.
        if (!SameDataBase(FControl->Source, FD) && !FRequest.AcceptOtherSource)
            Fail(OtherSourceRefusal(FRequest.Archive, FControl->Source, FD));
    }
    FObserver.ProgressStepIt();
}

void TArchiveRestore::RestoreAndVerify() {
    StepBanner(FObserver, QStringLiteral("Restauration de la base"));
    // The page size the cycle chose for this backup; without a control, the backup's own.
    TRestoreJob job{FRestored,
                    FGbkFile,
                    FRequest.Settings.PageBuffers,
                    FControl ? FControl->PageSize : 0,
                    ServerUserName(FRequest.Settings.Connection.User),
                    [this](const TGbakOutput& output) {
                        return FControl
                                   ? CompareRestoreWithControl(*FControl, output, FOps.FileSize(FGbkFile))
                                   : JudgeRestoreAlone(output, QStringLiteral("l'archive n'a pas de fichier "
                                                                              "de contrôle"));
                    },
                    [this](const QString& line) { Say(line); }};
    const TRestoreResult restored = ::RestoreAndVerify(FOps, FObserver, job);
    const TRestoreVerdict& verdict = restored.Verdict;
    switch (restored.Failure) {
    case TRestoreFailure::None:
        break;
    case TRestoreFailure::Restore:
        Fail(QStringLiteral("La restauration a échoué (voir le journal)."));
    case TRestoreFailure::Differs:
        Fail(verdict.logLine);
    case TRestoreFailure::Owner:
    case TRestoreFailure::PageSize:
        Fail(restored.Why.isEmpty()
                 ? QStringLiteral("Propriétaire de la base restaurée illisible (voir le journal).")
                 : restored.Why);
    }
    FOutcome.Owner = restored.Owner;
    FOutcome.Verified = verdict.check == TRestoreCheck::Matches;
    if (FOutcome.Verified)
        Say(QStringLiteral("Restauration vérifiée : le nombre d'enregistrements de chaque table est celui du "
                           "backup."));
    FObserver.ProgressStepIt();
    StepBanner(FObserver, QStringLiteral("GFix de la base"));
    // The archive does not say whether the database was read-only: it comes back read-write.
    if (!FOps.ConfigureDataBase(FRestored, FRequest.Settings.PageBuffers, false))
        Fail(QStringLiteral("La configuration de la base restaurée a échoué (voir le journal)."));
    FJournal.Write(TJournalStage::RestoreDone);
    FReady = true;
    FObserver.ProgressStepIt();
}

void TArchiveRestore::SwapIn() {
    StepBanner(FObserver, QStringLiteral("Remplacement de la base"));
    // The database server's account writes this folder: what takes the database's place must be the file
    // restored, never a link to another file put in its place.
    const QString restored = FOps.PlainFileId(FRestored);
    if (restored.isEmpty())
        Fail(QStringLiteral("La base restaurée n'est plus un fichier ordinaire, elle ne remplace pas la "
                            "base : ") +
             FRestored);
    // The restore made the login the owner: a database of another account would change hands. Read only
    // now, as reading it changes the file; one the server cannot open any more is what a restore is for.
    if (!FOutcome.KeptDataBase.isEmpty()) {
        const QString owner = FOps.DataBaseOwner(FD);
        const TCycleSettings& s = FRequest.Settings;
        if (const QString refusal = OwnerRefusal(owner, s.Connection.User, s.Dossier);
            !owner.isEmpty() && !refusal.isEmpty()) {
            FOutcome.OwnerRefused = true;
            Fail(refusal + QStringLiteral(" Ni la base ni le service n'ont été touchés."));
        }
    }
    const QString& service = FRequest.Settings.TavoService;
    if (!StopDossierService(FOps, FJournal, service, FStoppedService))
        Fail(QStringLiteral("Le service %1 ne s'arrête pas.").arg(service));
    if (FStoppedService)
        Say(QStringLiteral("Service arrêté : ") + service);
    if (!FOutcome.KeptDataBase.isEmpty()) {
        FShutDown = true;
        if (!FOps.SetDataBaseOnline(FD, false))
            Fail(QStringLiteral("La base en place ne se met pas hors ligne : ") + FD);
        FJournal.Write(TJournalStage::ShutDown);
        if (!FOps.Rename(FD, FOutcome.KeptDataBase))
            Fail(QStringLiteral("Renommage impossible de %1 en %2").arg(FD, FOutcome.KeptDataBase));
        FMovedAside = true;
        FJournal.Write(TJournalStage::MovedToOld);
    }
    // Who may read the database does not change with a restore; the server made the file with its defaults.
    if (FMovedAside && !FOps.CopyOwnerAndMode(FOutcome.KeptDataBase, FRestored))
        Say(QStringLiteral("WARNING : le propriétaire de la base remplacée n'a pas pu être repris (droits "
                           "d'administrateur nécessaires) : ") +
            FRestored);
    // Written without forced writes: its pages may still be only in memory.
    FOps.FlushFile(FRestored);
    if (const TSwap swap = ::SwapIn(FOps, FRestored, FD, restored); swap != TSwap::Done)
        Fail(SwapFailure(swap, FRestored, FD));
    FSwapped = true;
    FOps.FlushFolder(QFileInfo(FD).absolutePath());
    FJournal.Write(TJournalStage::Committed);
}

void TArchiveRestore::PutBack() {
    if (FSwapped && !FMovedAside) {
        // Nothing was there before: the restored database stays.
        return;
    }
    if (FSwapped) {
        // Said first: a repair after a kill in between then puts the original back, as it does before the
        // commit.
        FJournal.Write(TJournalStage::MovedToOld);
        if (FOps.Rename(FD, FRestored))
            FSwapped = false;
    }
    bool back = false;
    if (FMovedAside && !FSwapped) {
        try {
            back = PutOriginalBack(FOps, FOutcome.KeptDataBase, FD);
        } catch (const Exception& e) {
            // Renamed, not yet known to be on the disk: said all the same, the journal keeps its stage.
            FObserver.Log(ExceptionLogLine(e));
            back = true;
        }
    }
    if (back) {
        FMovedAside = false;
        Say(QStringLiteral("La base d'origine est remise en place : ") + FD);
    } else if (FMovedAside) {
        FOutcome.OriginalAside = true;
        FOutcome.Error += QStringLiteral(" ; la base d'origine est dans ") + FOutcome.KeptDataBase;
        Say(QStringLiteral("!! La base d'origine n'a pas pu être remise en place, elle est dans : ") +
            FOutcome.KeptDataBase);
    }
    if (!FMovedAside)
        FOutcome.KeptDataBase.clear();
    FJournal.J.RolledBack = !FMovedAside;
    // Only the original back at its path and online lets the verified restored database go.
    const bool original = !FJournal.J.OldFile.isEmpty();
    const bool serves = original && !FMovedAside && (!FShutDown || BringDataBaseOnline(FOps, FObserver, FD));
    if (original && !FMovedAside && !serves) {
        FOutcome.Offline = true;
        FOutcome.Error += QStringLiteral(" ; la base d'origine est à %1, hors ligne").arg(FD);
        Say(QStringLiteral(
                "!! La base d'origine est en place, mais le serveur ne l'a pas remise en ligne : ") +
            FD);
    }
    if (!FWorkFilesOurs || !FOps.Exists(FRestored))
        return;
    if (serves || !FReady)
        FOps.Remove(FRestored);
    else
        KeepRestored();
}

void TArchiveRestore::KeepRestored() {
    // Under a name of its own, no longer a work file: a repair or the next night leaves it alone. A file
    // restored elsewhere has its own already.
    const QString at = FRequest.Target.isEmpty() ? KeepRestoredAside(FOps, FRestored, FD) : FRestored;
    FJournal.J.NewFile.clear();
    FOutcome.DataBase = at;
    FOutcome.Error += QStringLiteral(" ; la base restaurée et vérifiée est gardée : ") + at;
    Say(QStringLiteral("La base restaurée et vérifiée est gardée : ") + at);
}

void TArchiveRestore::LeaveToRepair() {
    // A file elsewhere: nothing of the dossier waits for the server.
    if (!FRequest.Target.isEmpty())
        return;
    const QString& service = FRequest.Settings.TavoService;
    // Once the restored database is online the repair starts the service, as a restore that ends well does.
    if (FSwapped && FJournal.J.StoppedService.isEmpty() && !service.isEmpty() &&
        FOps.QueryServiceState(service) != quillon::platform::ServiceState::Running)
        FJournal.J.StoppedService = service;
    FJournal.Rewrite();
    FJournalKept = true;
    const QString repair =
        FOutcome.OriginalAside
            ? QStringLiteral(
                  "Une fois la cause levée, « quillon RECOVER » remet la base d'origine en place et "
                  "en ligne")
            : QStringLiteral("Dès que le serveur de bases répond, « quillon RECOVER » met la base en ligne");
    Say(FJournal.J.StoppedService.isEmpty()
            ? repair + QStringLiteral(" (le prochain démarrage de Quillon le fait aussi).")
            : QStringLiteral("Le service %1 reste arrêté. ").arg(FJournal.J.StoppedService) + repair +
                  QStringLiteral(" et redémarre le service (le prochain démarrage de Quillon le fait "
                                 "aussi)."));
}

void TArchiveRestore::RestartService() {
    const QString& service = FRequest.Settings.TavoService;
    // A dossier's service works on its database: once it is back, the service runs, even one that had
    // stopped with the database it lost. After a failure, only the one this restore stopped.
    const bool wanted =
        FStoppedService || (FOutcome.Ok && FSwapped && !service.isEmpty() &&
                            FOps.QueryServiceState(service) != quillon::platform::ServiceState::Running);
    if (!wanted)
        return;
    if (RestartDossierService(FOps, service)) {
        Say(QStringLiteral("Service redémarré : ") + service);
    } else {
        Say(QStringLiteral("!! Le service ne redémarre pas : ") + service);
        FOutcome.Ok = false;
        if (FOutcome.Error.isEmpty())
            FOutcome.Error = QStringLiteral("Le service %1 ne redémarre pas.").arg(service);
    }
}

void TArchiveRestore::RemoveWorkFiles() {
    for (const QString& f : {FGbkFile, FControlFile})
        if (FOps.Exists(f) && !FOps.Remove(f))
            FObserver.Log(QStringLiteral("!! Fichier de travail impossible à supprimer : ") + f);
}
