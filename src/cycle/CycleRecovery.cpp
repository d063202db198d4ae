// Repairing what a killed cycle left: the journal says how far it went and which files are its own.
#include "TBaseBackRestBravikThread.h"

#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

bool Exists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace

void TBaseBackRestBravikThread::RecoveryLog(const QString& text) {
    AddLog(QStringLiteral("Reprise : ") + text);
}

bool TBaseBackRestBravikThread::RemoveWorkFiles(const QStringList& files) {
    bool ok = true;
    for (const QString& f : files) {
        if (!Exists(f))
            continue;
        if (QFile::remove(f)) {
            RecoveryLog(QStringLiteral("fichier de travail supprimé : ") + f);
        } else {
            RecoveryLog(QStringLiteral("!! impossible de supprimer ") + f);
            ok = false;
        }
    }
    return ok;
}

bool TBaseBackRestBravikThread::RollBack(const TCycleJournal& j) {
    const QString& D = j.DataBase;
    // A kept database that is a link of the old file was made for the archive written during the restore.
    const bool keptIsOwn = SameFile(j.KeptDataBase, j.OldFile);
    if (!Exists(D) && Exists(j.OldFile)) {
        if (!PlainRename(j.OldFile, D)) {
            RecoveryLog(
                QStringLiteral("!! la base d'origine n'a pas pu être remise en place, elle reste ici : ") +
                j.OldFile);
            return false; // the backups stay: they may be all that is left
        }
        RecoveryLog(QStringLiteral("base d'origine remise en place : ") + j.OldFile + QStringLiteral(" -> ") +
                    D);
    } else if (Exists(D)) {
        RecoveryLog(QStringLiteral("la base d'origine est en place : ") + D);
    } else {
        RecoveryLog(QStringLiteral("!! aucune base ni à ") + D + QStringLiteral(" ni à ") + j.OldFile);
        return false;
    }
    QStringList own{
        j.TmpFile,    j.NewFile, j.GbkFile, j.PropertiesCopy, j.ArchivePath + QStringLiteral(".part"),
        j.ArchivePath};
    // Otherwise, before the commit, a file of that name is not this cycle's.
    if (keptIsOwn)
        own << j.KeptDataBase;
    return RemoveWorkFiles(own);
}

bool TBaseBackRestBravikThread::RollForward(const TCycleJournal& j) {
    RecoveryLog(QStringLiteral("la base restaurée et vérifiée est en place : ") + j.DataBase);
    if (Exists(j.OldFile)) {
        if (j.KeptDataBase.isEmpty()) {
            if (!RemoveWorkFiles({j.OldFile}))
                return false;
        } else if (SameFile(j.KeptDataBase, j.OldFile)) {
            if (!RemoveWorkFiles({j.OldFile}))
                return false;
        } else {
            StrictMove(j.OldFile, j.KeptDataBase);
            RecoveryLog(QStringLiteral("ancienne base gardée pour l'archive : ") + j.KeptDataBase);
        }
    }
    if (!RemoveWorkFiles({j.TmpFile, j.NewFile}))
        return false;

    const QString target = j.BackupDirectory + QFileInfo(j.ArchivePath).fileName();
    if (j.Stage < TJournalStage::ArchiveMoved) {
        if (j.Stage < TJournalStage::ArchiveWritten || !Exists(j.ArchivePath)) {
            RemoveWorkFiles({j.ArchivePath + QStringLiteral(".part"), j.ArchivePath});
            QStringList missing;
            for (const QString& f : j.ArchiveFiles())
                if (!Exists(f))
                    missing << f;
            if (!missing.isEmpty()) {
                RecoveryLog(QStringLiteral("!! l'archive ne peut être refaite, il manque : ") +
                            missing.join(", "));
                QStringList kept;
                for (const QString& f : j.ArchiveFiles())
                    if (Exists(f))
                        kept << f;
                if (!kept.isEmpty())
                    RecoveryLog(QStringLiteral("!! fichiers gardés tels quels : ") + kept.join(", "));
                return false;
            }
            if (CompressFiles(j.ArchiveFiles(), j.ArchivePath) != 0) {
                RecoveryLog(QStringLiteral("!! l'archive n'a pas pu être refaite : ") + j.ArchivePath);
                return false;
            }
            RecoveryLog(QStringLiteral("archive refaite : ") + j.ArchivePath);
        }
        StrictMove(j.ArchivePath, target);
        RecoveryLog(QStringLiteral("archive rangée : ") + target);
    }
    if (j.Stage < TJournalStage::Pruned)
        PurgeArchives(j.BackupDirectory, j.BACKUP_MAX, F7zFiles);
    return true;
}

bool TBaseBackRestBravikThread::Recover(const QString& journalPath, const TCycleJournal& j) {
    StepBanner(QStringLiteral("Reprise d'un traitement interrompu"));
    RecoveryLog(QStringLiteral("journal ") + journalPath + QStringLiteral(", étape atteinte : ") +
                StageName(j.Stage));
    bool complete = false;
    try {
        // Killed between the commit's rename and its journal entry: D is already the restored database.
        const bool committed = j.Stage >= TJournalStage::Committed ||
                               (j.Stage == TJournalStage::RestoreDone && Exists(j.DataBase) &&
                                Exists(j.OldFile) && !Exists(j.NewFile));
        complete = committed ? RollForward(j) : RollBack(j);
    } catch (const std::exception& e) {
        LogException(e);
    }
    // Online whatever happened: a database left in shutdown helps nobody, and one already online is fine.
    if (Exists(j.DataBase)) {
        if (SetDataBaseOnline(true))
            RecoveryLog(QStringLiteral("base en ligne : ") + j.DataBase);
        else
            complete = false;
    }
    if (!j.StoppedService.isEmpty()) {
        const std::string serveur = FServeur.toStdString(), service = j.StoppedService.toStdString();
        quillon::platform::StartServiceAndWait(serveur, service);
        if (PollServiceState(j.StoppedService, ServiceState::Running)) {
            RecoveryLog(QStringLiteral("service redémarré : ") + j.StoppedService);
        } else {
            RecoveryLog(QStringLiteral("!! le service ne redémarre pas : ") + j.StoppedService);
            complete = false;
        }
    }
    if (complete && QFile::remove(journalPath)) {
        RecoveryLog(QStringLiteral("remise en état terminée."));
        return true;
    }
    RecoveryLog(
        QStringLiteral("!! remise en état incomplète : le dossier ne sera pas traité tant que le journal ") +
        journalPath + QStringLiteral(" existe."));
    return false;
}
