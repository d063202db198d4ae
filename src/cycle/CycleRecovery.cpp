#include "CycleRecovery.h"

#include "CycleArchive.h"

#include <QFileInfo>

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

bool TCycleRecovery::RollBack(const TCycleJournal& j) {
    const QString& D = j.DataBase;
    // A restore into a place where no database was: nothing to put back.
    if (j.Restore && j.OldFile.isEmpty())
        return RemoveWorkFiles({j.NewFile, j.GbkFile, j.ControlFile});
    // A kept database that is a link of the old file was made for the archive written during the restore.
    const bool keptIsOwn = FOps.SameFile(j.KeptDataBase, j.OldFile);
    if (!FOps.Exists(D) && FOps.Exists(j.OldFile)) {
        if (!FOps.Rename(j.OldFile, D)) {
            Say(QStringLiteral("!! la base d'origine n'a pas pu être remise en place, elle reste ici : ") +
                j.OldFile);
            return false; // the backups stay: they may be all that is left
        }
        Say(QStringLiteral("base d'origine remise en place : ") + j.OldFile + QStringLiteral(" -> ") + D);
    } else if (FOps.Exists(D)) {
        Say(QStringLiteral("la base d'origine est en place : ") + D);
    } else {
        Say(QStringLiteral("!! aucune base ni à ") + D + QStringLiteral(" ni à ") + j.OldFile);
        return false;
    }
    QStringList own{j.TmpFile, j.NewFile, j.GbkFile, j.ControlFile, j.PropertiesCopy};
    if (!j.Restore) // a restore's journal names no archive of its own
        own << j.ArchivePath + QStringLiteral(".part") << j.ArchivePath;
    // Otherwise, before the commit, a file of that name is not this cycle's.
    if (keptIsOwn)
        own << j.KeptDataBase;
    return RemoveWorkFiles(own);
}

bool TCycleRecovery::RollForward(const TCycleJournal& j) {
    Say(QStringLiteral("la base restaurée et vérifiée est en place : ") + j.DataBase);
    if (j.Restore) {
        // The database it replaced is kept, never deleted.
        if (!j.OldFile.isEmpty())
            Say(QStringLiteral("la base remplacée est gardée : ") + j.OldFile);
        return RemoveWorkFiles({j.NewFile, j.GbkFile, j.ControlFile});
    }
    if (FOps.Exists(j.OldFile)) {
        if (j.KeptDataBase.isEmpty() || FOps.SameFile(j.KeptDataBase, j.OldFile)) {
            if (!RemoveWorkFiles({j.OldFile}))
                return false;
        } else {
            FOps.StrictMove(j.OldFile, j.KeptDataBase);
            Say(QStringLiteral("ancienne base gardée pour l'archive : ") + j.KeptDataBase);
        }
    }
    if (!RemoveWorkFiles({j.TmpFile, j.NewFile}))
        return false;

    const QString target = j.BackupDirectory + QFileInfo(j.ArchivePath).fileName();
    if (j.Stage < TJournalStage::ArchiveMoved) {
        if (j.Stage < TJournalStage::ArchiveWritten || !FOps.Exists(j.ArchivePath)) {
            RemoveWorkFiles({j.ArchivePath + QStringLiteral(".part"), j.ArchivePath});
            QStringList missing, kept;
            for (const QString& f : j.ArchiveFiles())
                // Without its control file the archive is still a backup, only verified less.
                if (f != j.ControlFile || FOps.Exists(f))
                    (FOps.Exists(f) ? kept : missing) << f;
            if (!missing.isEmpty()) {
                Say(QStringLiteral("!! l'archive ne peut être refaite, il manque : ") + missing.join(", "));
                if (!kept.isEmpty())
                    Say(QStringLiteral("!! fichiers gardés tels quels : ") + kept.join(", "));
                return false;
            }
            if (!CompressFiles(FOps, FObserver, kept, j.ArchivePath, quint32(j.BACKUP_Compression_7Z))) {
                Say(QStringLiteral("!! l'archive n'a pas pu être refaite : ") + j.ArchivePath);
                return false;
            }
            Say(QStringLiteral("archive refaite : ") + j.ArchivePath);
        }
        FOps.StrictMove(j.ArchivePath, target);
        Say(QStringLiteral("archive rangée : ") + target);
    }
    if (j.Stage < TJournalStage::Pruned)
        FOps.PruneArchives(j.BackupDirectory, j.BACKUP_MAX);
    return true;
}

bool TCycleRecovery::Recover(const QString& journalPath, const TCycleJournal& j) {
    StepBanner(FObserver, QStringLiteral("Reprise d'un traitement interrompu"));
    Say(QStringLiteral("journal ") + journalPath + QStringLiteral(", étape atteinte : ") +
        StageName(j.Stage));
    bool complete = false;
    try {
        // Killed between the commit's rename and its journal entry: D is already the restored database.
        // A restore swaps after its database is moved aside.
        const TJournalStage beforeSwap = j.Restore ? TJournalStage::MovedToOld : TJournalStage::RestoreDone;
        const bool committed =
            j.Stage >= TJournalStage::Committed || (j.Stage == beforeSwap && FOps.Exists(j.DataBase) &&
                                                    FOps.Exists(j.OldFile) && !FOps.Exists(j.NewFile));
        complete = committed ? RollForward(j) : RollBack(j);
    } catch (const std::exception& e) {
        FObserver.Log(ExceptionLogLine(e));
    }
    // Online whatever happened: a database left in shutdown helps nobody, and one already online is fine.
    if (FOps.Exists(j.DataBase)) {
        if (FOps.SetDataBaseOnline(j.DataBase, true))
            Say(QStringLiteral("base en ligne : ") + j.DataBase);
        else
            complete = false;
    }
    if (!j.StoppedService.isEmpty()) {
        FOps.StartService(j.StoppedService);
        if (WaitForServiceState(FOps, j.StoppedService, quillon::platform::ServiceState::Running)) {
            Say(QStringLiteral("service redémarré : ") + j.StoppedService);
        } else {
            Say(QStringLiteral("!! le service ne redémarre pas : ") + j.StoppedService);
            complete = false;
        }
    }
    if (complete && FOps.Remove(journalPath)) {
        Say(QStringLiteral("remise en état terminée."));
        return true;
    }
    Say(QStringLiteral("!! remise en état incomplète : le dossier ne sera pas traité tant que le journal ") +
        journalPath + QStringLiteral(" existe."));
    return false;
}
