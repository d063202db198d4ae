#include "CycleRecovery.h"

#include "CycleArchive.h"
#include "DataBaseSteps.h"
#include "FileOperations.h"

#include <QFileInfo>

namespace {

// A restore's new file is the restored database verified against its archive once its journal has gone
// past its first stage.
bool RestoredVerified(const TCycleJournal& j) {
    return j.Restore() && j.Stage != TJournalStage::Started;
}

} // namespace

void TCycleRecovery::Say(const QString& text) {
    FObserver.Log(QStringLiteral("Reprise : ") + text);
}

bool TCycleRecovery::RemoveWorkFiles(const QStringList& files) {
    bool ok = true;
    for (const QString& f : files) {
        if (!FOps.Exists(f))
            continue;
        if (FOps.Remove(f)) {
            Say(QStringLiteral("fichier de travail supprimé : ") + f);
        } else {
            Say(QStringLiteral("!! impossible de supprimer ") + f);
            ok = false;
        }
    }
    return ok;
}

void TCycleRecovery::HoldFolders() {
    const TCycleJournal& j = FJournal.J;
    // The journal's work folder is where its files were made; earlier journals may name none.
    const QString work =
        j.GbkFile.isEmpty() ? TWorkFiles(j.DataBase).WorkFolder : QFileInfo(j.GbkFile).absolutePath();
    FOps.HoldFolders(j.DataBase, work);
}

bool TCycleRecovery::Committed() {
    const TCycleJournal& j = FJournal.J;
    if (j.RolledBack)
        return false;
    if (j.Stage >= TJournalStage::Committed)
        return true;
    // A restore swaps right after the live database is moved aside.
    if (j.Stage != (j.Restore() ? TJournalStage::MovedToOld : TJournalStage::RestoreDone))
        return false;
    const bool d = FOps.Exists(j.DataBase), old = FOps.Exists(j.OldFile), restored = FOps.Exists(j.NewFile);
    // Killed between the commit's rename and its journal entry, D is already the restored database; with
    // the original lost, the verified restored file is the only database left.
    return (d && old && !restored) || (!d && !old && restored);
}

bool TCycleRecovery::RollBack() {
    const TCycleJournal& j = FJournal.J;
    const QString& D = j.DataBase;
    // A restore into a place where no database was: nothing to put back, and a verified restored database
    // may be all there is.
    if (j.Restore() && j.OldFile.isEmpty()) {
        if (!RemoveWorkFiles({j.GbkFile, j.ControlFile}))
            return false;
        return RestoredVerified(j) && FOps.Exists(j.NewFile) ? KeepRestored() : RemoveWorkFiles({j.NewFile});
    }
    if (!j.RolledBack) {
        const bool d = FOps.Exists(D), old = FOps.Exists(j.OldFile);
        if (d && old) {
            Say(QStringLiteral("!! une base à %1 et une autre à %2 : aucune n'est touchée")
                    .arg(D, j.OldFile));
            return false;
        }
        if (!d && !old) {
            Say(QStringLiteral("!! aucune base ni à ") + D + QStringLiteral(" ni à ") + j.OldFile);
            return false;
        }
        if (old) {
            // On the disk before the journal says so.
            if (!PutOriginalBack(FOps, j.OldFile, D)) {
                Say(QStringLiteral(
                        "!! la base d'origine n'a pas pu être remise en place, elle reste ici : ") +
                    j.OldFile);
                return false; // the backups stay: they may be all that is left
            }
            Say(QStringLiteral("base d'origine remise en place : ") + j.OldFile + QStringLiteral(" -> ") + D);
        } else {
            Say(QStringLiteral("la base d'origine est en place : ") + D);
        }
        FJournal.J.RolledBack = true;
        FJournal.Rewrite();
    } else if (!FOps.Exists(D)) {
        Say(QStringLiteral("!! la base remise en place n'est plus à ") + D);
        return false;
    }
    QStringList own{j.TmpFile, j.GbkFile, j.ControlFile, j.PropertiesCopy};
    // A restore's verified database waits for the original to be online (Recover).
    if (!RestoredVerified(j))
        own << j.NewFile;
    if (!j.Restore()) // a restore's journal names no archive of its own
        own << j.ArchivePath + QStringLiteral(".part") << j.ArchivePath;
    // Before the commit the cycle only links the original there, for the archive written during the
    // restore; a file of that name that is not the original is not this cycle's.
    if (FOps.SameFile(j.KeptDataBase, D))
        own << j.KeptDataBase;
    return RemoveWorkFiles(own);
}

bool TCycleRecovery::KeepRestored() {
    const TCycleJournal& j = FJournal.J;
    const QString kept = KeepRestoredAside(FOps, j.NewFile, j.DataBase);
    if (kept == j.NewFile) {
        Say(QStringLiteral("!! la base restaurée et vérifiée n'a pas pu être renommée, elle reste ici : ") +
            j.NewFile);
        return false;
    }
    Say(QStringLiteral("la base restaurée et vérifiée est gardée : ") + kept);
    return true;
}

bool TCycleRecovery::RollForward() {
    const TCycleJournal& j = FJournal.J;
    const QString& D = j.DataBase;
    // Decided from the disk: said before anything changes it, since the next recovery could not tell again.
    if (j.Stage < TJournalStage::Committed)
        FJournal.Write(TJournalStage::Committed);
    if (FOps.Exists(D)) {
        Say(QStringLiteral("la base restaurée et vérifiée est en place : ") + D);
    } else {
        // The commit's rename never reached the disk, or a repair was cut short: a database goes back first.
        const bool restored = FOps.Exists(j.NewFile);
        const QString& from = restored ? j.NewFile : j.OldFile;
        if (!FOps.Exists(from)) {
            Say(QStringLiteral("!! aucune base ni à %1, ni à %2, ni à %3").arg(D, j.NewFile, j.OldFile));
            return false;
        }
        if (!FOps.Rename(from, D)) {
            Say(QStringLiteral("!! la base n'a pas pu être remise en place, elle reste ici : ") + from);
            return false;
        }
        Say(restored
                ? QStringLiteral("base restaurée remise en place : %1 -> %2").arg(from, D)
                : QStringLiteral("!! base restaurée introuvable, la base d'origine est remise en place : "
                                 "%1 -> %2")
                      .arg(from, D));
    }
    if (j.Restore()) {
        // The database it replaced is kept, never deleted.
        if (!j.OldFile.isEmpty() && FOps.Exists(j.OldFile))
            Say(QStringLiteral("la base remplacée est gardée : ") + j.OldFile);
        return RemoveWorkFiles({j.NewFile, j.GbkFile, j.ControlFile});
    }
    if (j.Stage < TJournalStage::OldHandled) {
        if (FOps.Exists(j.OldFile)) {
            if (j.KeptDataBase.isEmpty() || FOps.SameFile(j.KeptDataBase, j.OldFile)) {
                if (!RemoveWorkFiles({j.OldFile}))
                    return false;
            } else if (FOps.Exists(j.KeptDataBase)) {
                Say(QStringLiteral("!! l'ancienne base reste ici : %1, le fichier %2 existe déjà")
                        .arg(j.OldFile, j.KeptDataBase));
                return false;
            } else {
                FOps.StrictMove(j.OldFile, j.KeptDataBase);
                Say(QStringLiteral("ancienne base gardée pour l'archive : ") + j.KeptDataBase);
            }
        }
        FJournal.Write(TJournalStage::OldHandled);
    }
    // The backup not yet under its archive name is the only one there is.
    if (FOps.Exists(j.TmpFile) && !FOps.Exists(j.GbkFile)) {
        FOps.StrictMove(j.TmpFile, j.GbkFile);
        Say(QStringLiteral("backup gardé pour l'archive : ") + j.GbkFile);
    }
    if (!RemoveWorkFiles({j.TmpFile, j.NewFile}))
        return false;
    return ArchiveSteps();
}

bool TCycleRecovery::ArchiveSteps() {
    const TCycleJournal& j = FJournal.J;
    const QString target = j.ArchiveTarget();
    if (j.Stage < TJournalStage::ArchiveMoved) {
        const bool here = FOps.Exists(j.ArchivePath);
        // A move is a rename, or a copy whose source goes last: the archive there is whole. A backup
        // directory that is the work folder holds it already.
        if ((!here || target == j.ArchivePath) && FOps.Exists(target)) {
            Say(QStringLiteral("archive déjà rangée : ") + target);
            FStored = target;
            if (!DeleteArchivedFiles(FOps, FObserver, j.ArchiveFiles()))
                return false;
            // The attempt killed may not have entered it in the ledger yet.
            FOps.RecordArchive(target);
            FJournal.Write(TJournalStage::ArchiveMoved);
        } else {
            // 7-Zip renames its partial file last: an archive there is complete, and kept once it reads back.
            const bool whole =
                here && (j.Stage >= TJournalStage::ArchiveWritten ||
                         ArchiveIsWhole(
                             FOps, FObserver, {TArchiveResult::TStatus::Done, {}},
                             [this, &j] { return FOps.TestArchive(j.ArchivePath); }, j.ArchivePath));
            if (whole) {
                RemoveWorkFiles({j.ArchivePath + QStringLiteral(".part")});
                Say(QStringLiteral("archive complète gardée : ") + j.ArchivePath);
            } else {
                RemoveWorkFiles({j.ArchivePath + QStringLiteral(".part"), j.ArchivePath});
                QStringList missing, kept;
                for (const QString& f : j.ArchiveFiles())
                    // Without its control file the archive is still a backup, only verified less.
                    if (f != j.ControlFile || FOps.Exists(f))
                        (FOps.Exists(f) ? kept : missing) << f;
                if (!missing.isEmpty()) {
                    Say(QStringLiteral("!! l'archive ne peut être refaite, il manque : ") +
                        missing.join(QStringLiteral(", ")));
                    if (!kept.isEmpty())
                        Say(QStringLiteral("!! fichiers gardés tels quels : ") +
                            kept.join(QStringLiteral(", ")));
                    return false;
                }
                if (!WriteArchive(FOps, FObserver, kept, j.ArchivePath, quint32(j.BACKUP_Compression_7Z))) {
                    Say(QStringLiteral("!! l'archive n'a pas pu être refaite : ") + j.ArchivePath);
                    return false;
                }
                Say(QStringLiteral("archive refaite : ") + j.ArchivePath);
            }
            // A copy to another file system cut short: the archive here is the whole one.
            if (FOps.Exists(target) && !RemoveWorkFiles({target}))
                return false;
            if (!StoreArchive(FOps, FObserver, FJournal, j.ArchiveFiles(), FStored))
                return false;
            Say(QStringLiteral("archive rangée : ") + target);
        }
    }
    // Moved by the attempt that was killed: its history never named it.
    if (FStored.isEmpty() && FOps.Exists(target))
        FStored = target;
    if (j.Stage < TJournalStage::Pruned)
        PruneStoredArchives(FOps, FJournal);
    return true;
}

bool TCycleRecovery::Unlock(const QString& db, const QString& copy) {
    // A copy whose client was killed goes on in the server to its end, and unlocks the database itself;
    // ending the lock under it would cut it short. While its file still grows, it runs.
    constexpr int Pause = 2000;
    constexpr int MostPauses = 30 * 60 * 1000 / Pause;
    qint64 size = -1;
    for (int pauses = 0;; ++pauses) {
        const std::optional<TDataBaseHeader> header = FOps.ReadHeader(db);
        if (!header)
            return false;
        if (header->BackupState == TBackupState::Normal)
            return true;
        const qint64 now = FOps.FileSize(copy);
        if (header->BackupState == TBackupState::Merging || now == size || pauses >= MostPauses)
            break;
        size = now;
        FOps.Sleep(Pause);
    }
    if (!FOps.EndBackup(db)) {
        Say(QStringLiteral("!! la base reste verrouillée par une copie de pages : ") + db);
        return false;
    }
    Say(QStringLiteral("base déverrouillée, les pages écrites pendant la copie y sont : ") + db);
    return true;
}

bool TCycleRecovery::RecoverPoint() {
    const TCycleJournal& j = FJournal.J;
    bool complete = Unlock(j.DataBase, j.TmpFile);
    const QString target = j.ArchiveTarget();
    if (j.Stage >= TJournalStage::ArchiveWritten && (FOps.Exists(j.ArchivePath) || FOps.Exists(target))) {
        // The archive was whole and tested before the journal said so: it is the point.
        if (j.Stage < TJournalStage::ArchiveMoved) {
            if (FOps.Exists(j.ArchivePath) && FOps.Exists(target) && !RemoveWorkFiles({target}))
                return false;
            if (FOps.Exists(j.ArchivePath) &&
                !StoreArchive(FOps, FObserver, FJournal, j.ArchiveFiles(), FStored))
                return false;
            Say(QStringLiteral("point de restauration rangé : ") + target);
        }
        if (FStored.isEmpty())
            FStored = target;
        if (j.Stage < TJournalStage::Pruned)
            PruneStoredArchives(FOps, FJournal);
        return RemoveWorkFiles({j.TmpFile}) && complete;
    }
    return RemoveWorkFiles({j.TmpFile, j.GbkFile, j.ControlFile, j.ArchivePath + QStringLiteral(".part"),
                            j.ArchivePath}) &&
           complete;
}

bool TCycleRecovery::Close(bool complete) {
    if (complete && FOps.RemoveJournal(FJournal.Path())) {
        Say(QStringLiteral("remise en état terminée."));
        return true;
    }
    Say(QStringLiteral("!! remise en état incomplète : le journal ") + FJournal.Path() +
        QStringLiteral(" reste pour la prochaine reprise."));
    return false;
}

bool TCycleRecovery::Recover(const QString& journalPath, const TCycleJournal& j) {
    FJournal.SetPath(journalPath);
    FJournal.J = j;
    StepBanner(FObserver, QStringLiteral("Reprise d'un traitement interrompu"));
    Say(QStringLiteral("journal ") + journalPath + QStringLiteral(", étape atteinte : ") +
        StageName(j.Stage));
    bool complete = false;
    bool committed = false;
    try {
        HoldFolders();
        if (j.Point()) {
            complete = RecoverPoint();
        } else {
            committed = Committed();
            complete = committed ? RollForward() : RollBack();
        }
    } catch (const std::exception& e) {
        FObserver.Log(ExceptionLogLine(e));
    }
    // Online whatever happened: a database left in shutdown helps nobody, and one already online is fine.
    bool online = true;
    if (FOps.Exists(j.DataBase)) {
        online = BringDataBaseOnline(FOps, FObserver, j.DataBase);
        if (online)
            Say(QStringLiteral("base en ligne : ") + j.DataBase);
        else
            complete = false;
    }
    // Rolled back, a restore's verified database goes only once the original serves again.
    if (!committed && RestoredVerified(j) && !j.OldFile.isEmpty() && FOps.Exists(j.NewFile)) {
        if (FJournal.J.RolledBack && online && FOps.Exists(j.DataBase)) {
            complete = RemoveWorkFiles({j.NewFile}) && complete;
        } else {
            Say(QStringLiteral(
                    "la base restaurée et vérifiée reste à %1 tant que la base d'origine n'est pas "
                    "en ligne")
                    .arg(j.NewFile));
            complete = false;
        }
    }
    // A service started on a database in shutdown would only fail its users.
    if (!j.StoppedService.isEmpty() && !online) {
        Say(QStringLiteral("!! le service %1 reste arrêté tant que la base n'est pas en ligne.")
                .arg(j.StoppedService));
    } else if (!j.StoppedService.isEmpty()) {
        if (RestartDossierService(FOps, j.StoppedService)) {
            Say(QStringLiteral("service redémarré : ") + j.StoppedService);
        } else {
            Say(QStringLiteral("!! le service ne redémarre pas : ") + j.StoppedService);
            complete = false;
        }
    }
    return Close(complete);
}

bool TCycleRecovery::FinishArchive(const QString& journalPath, const TCycleJournal& j) {
    FJournal.SetPath(journalPath);
    FJournal.J = j;
    StepBanner(FObserver, QStringLiteral("Archive du traitement précédent"));
    Say(QStringLiteral("journal ") + journalPath + QStringLiteral(", archive à terminer : ") + j.ArchivePath);
    bool complete = false;
    try {
        HoldFolders();
        complete = RollForward();
    } catch (const std::exception& e) {
        FObserver.Log(ExceptionLogLine(e));
    }
    if (complete && FOps.RemoveJournal(FJournal.Path())) {
        Say(QStringLiteral("archive terminée."));
        return true;
    }
    return false;
}

QString RecoveryAdvice(ICycleOperations& ops, const QString& database, const QString& journalPath,
                       const TCycleJournal* journal) {
    // A restore keeps the original under a dated name of its own; none when there was no database.
    const QString old = journal && journal->Restore() ? journal->OldFile : TWorkFiles(database).OldFile();
    if (ops.Exists(database))
        return QStringLiteral(
                   "La base est à sa place : %1. Vérifiez-la et remettez-la en ligne si besoin, puis "
                   "supprimez le journal %2 pour que le dossier soit de nouveau traité.")
            .arg(database, journalPath);
    if (old.isEmpty())
        return QStringLiteral(
                   "Aucune base à %1 : restaurez la dernière archive, puis supprimez le journal %2.")
            .arg(database, journalPath);
    if (ops.Exists(old))
        return QStringLiteral(
                   "La base n'est pas à sa place, elle est dans %1 : renommez-la en %2, remettez-la "
                   "en ligne, puis supprimez le journal %3.")
            .arg(old, database, journalPath);
    return QStringLiteral("Aucune base ni à %1 ni à %2 : restaurez la dernière archive, puis supprimez le "
                          "journal %3.")
        .arg(database, old, journalPath);
}
