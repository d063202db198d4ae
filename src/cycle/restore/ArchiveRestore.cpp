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
    const bool replace = FRequest.Target.isEmpty();
    FRestored = replace ? TWorkFiles(FD).NewFile() : QDir::current().absoluteFilePath(FRequest.Target);
    FOutcome.DataBase = replace ? FD : FRestored;

    StepBanner(FObserver, QStringLiteral("Restauration d'une archive"));
    if (FRequest.Moment.isValid()) {
        Choose();
    } else {
        Say(QStringLiteral("Archive : ") + FRequest.Archive);
        for (const QString& archive :
             FRequest.Points.isEmpty() ? QStringList{FRequest.Archive} : FRequest.Points)
            if (!FOps.IsFile(archive))
                Fail(QStringLiteral("Archive introuvable : ") + archive);
    }
    const TWorkFiles files(FD, FRequest.WorkFolder);
    FWorkFolder = files.WorkFolder;
    FGbkFile = FRequest.Points.isEmpty() ? files.BackupFile() : files.PointFile(0);
    if (FRequest.Points.size() > 1)
        FChangeFile = files.PointFile(1);
    FControlFile = files.ControlFile();
    FJournal.SetPath(JournalPath(s.JournalIndex, FD, FRequest.Kind));
    Say(replace ? QStringLiteral("Remplace la base : ") + FD
                : QStringLiteral("Vers le fichier : ") + FRestored);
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
    for (const QString& work : {FGbkFile, FChangeFile, FControlFile})
        if (FOps.Exists(work))
            Fail(QStringLiteral("Fichier de travail déjà présent : ") + work);
    if (!FOps.CheckCredentials())
        Fail(QStringLiteral("Connexion au serveur de bases refusée."));
    if (FRequest.Moment.isValid())
        Fetch();
    FJournal.J.Kind = FRequest.Kind;
    FJournal.J.Dossier = s.Dossier;
    // A restore elsewhere names its own file: a repair then never touches the live database.
    FJournal.J.DataBase = replace ? FD : FRestored;
    FJournal.J.NewFile = FRestored;
    FJournal.J.GbkFile = FGbkFile;
    FJournal.J.ChangeFile = FChangeFile;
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

    if (FRequest.Points.isEmpty())
        PrepareBackup();
    else
        PreparePoints();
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

void TArchiveRestore::Choose() {
    const TCycleSettings& s = FRequest.Settings;
    const QString at = FRequest.Moment.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    Say(QStringLiteral("Retour au %1").arg(at));
    FOffsite.emplace(s, FOps.Now(), [this](const QString& line) { FObserver.Log(line); });
    std::vector<TRemoteArchive> nightsThere, pointsThere;
    if (QString reason; s.Offsite.Enabled() && (!FOffsite->List(nightsThere, reason) ||
                                                !FOffsite->ListPoints(pointsThere, reason))) {
        // What is here may be all that is needed; a choice that needs the destination fails when fetched.
        Say(QStringLiteral("WARNING : destination %1 illisible, seules les archives de %2 sont prises en "
                           "compte : %3")
                .arg(FOffsite->Place().Destination, FOffsite->Place().BackupDirectory, reason));
        nightsThere.clear();
        pointsThere.clear();
    }
    const TRestoreChoice choice =
        ChooseRestore(KnownNights(s, FOffsite->Ledger(), nightsThere),
                      KnownPoints(s, FOffsite->Ledger(), pointsThere, FOps.Now()), FRequest.Moment);
    if (!choice.Refusal.isEmpty())
        Fail(choice.Refusal);
    FChosen = choice.Chain;
    const TKnownArchive& chosen = FChosen.back();
    const QString when = chosen.Name.Time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (!choice.Point())
        Say(QStringLiteral("Archive de la nuit du %1, plus proche du %2 que tout point de restauration : %3")
                .arg(when, at, chosen.FileName));
    else if (FChosen.size() == 1)
        Say(QStringLiteral("Point de restauration complet du %1 : %2").arg(when, chosen.FileName));
    else
        Say(QStringLiteral("Point de restauration du %1 : %2, pris sur le point complet %3")
                .arg(when, chosen.FileName, FChosen.front().FileName));
    // Where each will be read from: here, or where it is fetched to.
    QStringList paths;
    for (const TKnownArchive& a : FChosen)
        paths << (a.Local.isEmpty() ? FOffsite->Place().BackupDirectory + a.FileName : a.Local);
    FRequest.Archive = paths.last();
    if (choice.Point())
        FRequest.Points = paths;
}

void TArchiveRestore::Fetch() {
    for (const TKnownArchive& a : FChosen) {
        if (!a.Local.isEmpty())
            continue;
        StepBanner(FObserver, QStringLiteral("Téléchargement de l'archive"));
        const TArchivePlace& place = FOffsite->Place();
        Say(QStringLiteral("Téléchargement de %1 depuis %2 dans %3")
                .arg(a.FileName, place.Destination, place.BackupDirectory));
        QString reason;
        try {
            FOps.MakeBackupDirectory(place.BackupDirectory);
        } catch (const Exception& e) {
            Fail(e.Message());
        }
        if (FOffsite->Bring(*a.Remote, place.BackupDirectory, reason).isEmpty())
            Fail(reason);
    }
}

TArchiveItems TArchiveRestore::Tested(const QString& archive) {
    StepBanner(FObserver, QStringLiteral("Test de l'archive"));
    const TArchiveResult tested = FOps.TestArchive(archive);
    // 7-Zip cannot tell a wrong password from damage in an encrypted archive: both are said.
    if (!tested.Ok() && (!FRequest.Settings.BACKUP_PASSWORD.isEmpty() ||
                         tested.Words.contains(QLatin1String("password"), Qt::CaseInsensitive)))
        Fail(QStringLiteral("Archive illisible : mot de passe (BACKUP_PASSWORD) absent ou faux, ou archive "
                            "abîmée : ") +
             tested.Words);
    if (!tested.Ok())
        Fail(QStringLiteral("Archive illisible ou abîmée : ") + tested.Words);
    TArchiveItems items;
    const TArchiveResult listed = FOps.ListArchive(archive, items);
    if (!listed.Ok())
        Fail(QStringLiteral("Archive illisible : ") + listed.Words);
    // With a password every archive the program writes is encrypted, item by item: a plain one, which needs
    // no password to make, may come from anyone who can write the backup folder or the destination.
    if (!FRequest.Settings.BACKUP_PASSWORD.isEmpty() && !items.Plain.isEmpty())
        Fail(QStringLiteral("L'archive %1 n'est pas chiffrée (%2 en clair) alors que BACKUP_PASSWORD est "
                            "défini : n'importe qui pouvant écrire là où elle était a pu la faire, elle "
                            "n'est pas restaurée.")
                 .arg(archive, items.Plain.join(QStringLiteral(", "))));
    return items;
}

TBackupControl TArchiveRestore::ReadControl(const QString& archive,
                                            const std::function<QString(const TBackupControl&)>& told) {
    QByteArray text;
    try {
        text = FOps.ReadFile(FControlFile, ControlFileMost);
    } catch (const Exception& e) {
        Fail(QStringLiteral("Fichier de contrôle illisible : ") + e.Message());
    }
    const std::optional<TBackupControl> control = TBackupControl::Parse(text);
    // A control that does not read could not vouch for the restore.
    if (!control)
        Fail(QStringLiteral("Fichier de contrôle de l'archive illisible : ") + BackupControlName());
    Say(told(*control));
    // Two dossiers' archives may share a folder: the other's data never replaces this one's unasked.
    if (!SameDataBase(control->Source, FD) && !FRequest.AcceptOtherSource)
        Fail(OtherSourceRefusal(archive, control->Source, FD));
    return *control;
}

void TArchiveRestore::PrepareBackup() {
    const TArchiveItems items = Tested(FRequest.Archive);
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
        FControl = ReadControl(FRequest.Archive, [](const TBackupControl& c) {
            return QStringLiteral("Backup du %1, de %2, %3 octets.")
                .arg(c.Date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), c.Source)
                .arg(c.Bytes);
        });
        FOutcome.Control = FControl;
    }
    FObserver.ProgressStepIt();
}

void TArchiveRestore::PreparePoints() {
    for (qsizetype level = 0; level < FRequest.Points.size(); ++level) {
        const QString& archive = FRequest.Points[level];
        const QString copy = TWorkFiles::PointFileName(int(level));
        const TArchiveItems items = Tested(archive);
        if (!items.Names.contains(copy) || !items.Names.contains(BackupControlName()))
            Fail(QStringLiteral("L'archive %1 n'est pas un point de restauration de niveau %2 (%3 et %4 "
                                "attendus).")
                     .arg(archive)
                     .arg(level)
                     .arg(copy, BackupControlName()));
        StepBanner(FObserver, QStringLiteral("Extraction de la copie des pages (niveau %1)").arg(level));
        const TArchiveResult extracted =
            FOps.ExtractArchive(archive, {copy, BackupControlName()}, FWorkFolder, FRestored);
        if (!extracted.Ok())
            Fail(QStringLiteral("Extraction impossible : ") + extracted.Words);
        const TBackupControl control = ReadControl(archive, [](const TBackupControl& c) {
            return QStringLiteral("Point de restauration de niveau %1 du %2, de %3.")
                .arg(c.Level)
                .arg(c.Date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), c.Source);
        });
        if (control.Level != level)
            Fail(
                QStringLiteral("L'archive %1 dit être un point de niveau %2, son fichier de contrôle dit %3.")
                    .arg(archive)
                    .arg(level)
                    .arg(control.Level));
        // The page size the database was copied with is its full point's.
        if (level == 0) {
            FControl = control;
            FOutcome.Control = control;
        }
        // The next archive's control file has the same name.
        if (!FOps.Remove(FControlFile))
            Fail(QStringLiteral("Fichier de travail impossible à supprimer : ") + FControlFile);
    }
    if (!FOps.Remove(FRestored))
        Fail(QStringLiteral("Fichier de travail impossible à supprimer : ") + FRestored);
    FObserver.ProgressStepIt();
    CheckChain();
    FObserver.ProgressStepIt();
}

void TArchiveRestore::CheckChain() {
    if (FChangeFile.isEmpty())
        return;
    StepBanner(FObserver, QStringLiteral("Vérification de la chaîne des points"));
    // The server reads the full copy as a database; the change copy's first bytes name the copy it follows.
    const std::optional<TDataBaseHeader> full = FOps.ReadHeader(FGbkFile);
    QByteArray head;
    try {
        head = FOps.ReadFile(FChangeFile, PageCopyLinkBytes);
    } catch (const Exception& e) {
        FObserver.Log(e.Message());
    }
    const std::optional<TPageCopyLink> link = ReadPageCopyLink(head);
    const QString fullGuid = full ? full->BackupGuid : QString();
    if (link && link->Level == 1 && !fullGuid.isEmpty() &&
        link->BaseGuid.compare(fullGuid, Qt::CaseInsensitive) == 0) {
        Say(QStringLiteral("Chaîne des points vérifiée : %1 suit %2.")
                .arg(QFileInfo(FRequest.Points[1]).fileName(), QFileInfo(FRequest.Points[0]).fileName()));
        return;
    }
    Fail(QStringLiteral(
             "Chaîne des points de restauration rompue : %1 n'a pas été pris sur le point complet %2 "
             "(il suit la copie %3, le point complet est la copie %4) : rien n'est restauré.")
             .arg(FRequest.Points[1], FRequest.Points[0], link ? link->BaseGuid : QStringLiteral("illisible"),
                  fullGuid.isEmpty() ? QStringLiteral("illisible") : fullGuid));
}

void TArchiveRestore::RestoreAndVerify() {
    const TRestoreResult restored = FRequest.Points.isEmpty() ? RestoreBackup() : RebuildFromPoints();
    switch (restored.Failure) {
    case TRestoreFailure::None:
        break;
    case TRestoreFailure::Restore:
        Fail(QStringLiteral("La restauration a échoué (voir le journal)."));
    case TRestoreFailure::Differs:
        Fail(restored.Verdict.logLine);
    case TRestoreFailure::Owner:
    case TRestoreFailure::PageSize:
        Fail(restored.Why.isEmpty()
                 ? QStringLiteral("Propriétaire de la base restaurée illisible (voir le journal).")
                 : restored.Why);
    }
    FOutcome.Owner = restored.Owner;
    FObserver.ProgressStepIt();
    StepBanner(FObserver, QStringLiteral("GFix de la base"));
    // The archive does not say whether the database was read-only: it comes back read-write.
    if (!FOps.ConfigureDataBase(FRestored, FRequest.Settings.PageBuffers, false))
        Fail(QStringLiteral("La configuration de la base restaurée a échoué (voir le journal)."));
    FJournal.Write(TJournalStage::RestoreDone);
    FReady = true;
    FObserver.ProgressStepIt();
}

TRestoreResult TArchiveRestore::RestoreBackup() {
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
    FOutcome.Verified = restored.Ok() && restored.Verdict.check == TRestoreCheck::Matches;
    if (FOutcome.Verified)
        Say(QStringLiteral("Restauration vérifiée : le nombre d'enregistrements de chaque table est celui du "
                           "backup."));
    return restored;
}

TRestoreResult TArchiveRestore::RebuildFromPoints() {
    StepBanner(FObserver, QStringLiteral("Reconstruction de la base depuis les points"));
    QStringList copies{FGbkFile};
    if (!FChangeFile.isEmpty())
        copies << FChangeFile;
    if (!FOps.RestorePages(FRestored, copies, {}))
        Fail(
            QStringLiteral("La reconstruction de la base depuis les points de restauration a échoué (voir le "
                           "journal)."));
    StepBanner(FObserver, QStringLiteral("Validation de la base reconstruite"));
    // A page copy carries no record counts: the server's full validation vouches for what it rebuilt.
    if (!FOps.ValidateDataBase(FRestored))
        Fail(QStringLiteral("La base reconstruite n'est pas valide (voir le journal)."));
    const TRestoreResult checked = CheckRebuilt(
        FOps, FObserver, FRestored, ServerUserName(FRequest.Settings.Connection.User), FControl->PageSize);
    FOutcome.Verified = checked.Ok();
    if (FOutcome.Verified)
        Say(QStringLiteral("Base reconstruite vérifiée : validation complète sans erreur, propriétaire %1, "
                           "pages de %2 octets.")
                .arg(checked.Owner)
                .arg(checked.PageSize));
    return checked;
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
    for (const QString& f : {FGbkFile, FChangeFile, FControlFile})
        if (FOps.Exists(f) && !FOps.Remove(f))
            FObserver.Log(QStringLiteral("!! Fichier de travail impossible à supprimer : ") + f);
}
