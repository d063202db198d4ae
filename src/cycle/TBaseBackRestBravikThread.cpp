#include "TBaseBackRestBravikThread.h"

#include "Clock.h"
#include "DriveSpace.h"
#include "FileOperations.h"
#include "ServiceControl.h"
#include "ServiceQuery.h"
#include "SevenZip.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace {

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

qint64 DefaultFreeSpace(const QString& folder) {
    std::uint64_t bytes = 0;
    if (!quillon::platform::FreeSpaceOf(QFile::encodeName(folder).toStdString(), bytes))
        return -1;
    return bytes > std::uint64_t(INT64_MAX) ? INT64_MAX : qint64(bytes);
}

bool DefaultIsNetwork(const QString& folder) {
    return quillon::platform::IsNetworkFolder(QFile::encodeName(folder).toStdString());
}

} // namespace

TBaseBackRestBravikThread::TBaseBackRestBravikThread(
    TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog, QString TavoService,
    QString Serveur, QString DataBase, int Port, bool DoValidate, quint32 PageBuffers, qint32 BACKUP_Max,
    QString Backup_Dir, qint32 BACKUP_WITH_OLD_IB, qint32 BACKUP_Compression_7Z, QString PropertiesFile,
    TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended)
    : TGFixThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), std::move(Serveur),
                  std::move(DataBase), Port, PageBuffers, Progress, StepLbl, CreateSuspended),
      FDoValidate(DoValidate), FTavoService(std::move(TavoService)), FBACKUP_MAX(BACKUP_Max),
      FBackup_Dir(std::move(Backup_Dir)), FBACKUP_WITH_OLD_IB(BACKUP_WITH_OLD_IB),
      FBACKUP_Compression_7Z(BACKUP_Compression_7Z), FPropertiesFile(std::move(PropertiesFile)),
      FDriveFreeSpace(DefaultFreeSpace), FIsNetworkFolder(DefaultIsNetwork) {}

QString TBaseBackRestBravikThread::GetErrorLibelle(qint32 ret) const {
    static const char* const texts[] = {
        "Traitement effectué correctement.",
        "GUID non trouvé.",
        "Pas assez de place (base * 3).",
        "Erreur lors du shutdown de la base.",
        "Erreur lors du renommage du fichier ib",
        "Erreur lors de la validation de la base.",
        "Erreur lors du backup.",
        "Erreur lors de la restauration.",
        "Erreur lors du GFix de la base.",
        "Vérification non conforme.",
        "Erreur lors du restart de la base.",
        "Exception lors du traitement.",
        "Exception lors du traitement.",
        "Erreur à l'arrêt du Service TAVO.",
        "Erreur au redémarrage du Service TAVO.",
        "Erreur le Fichier .ib n'est pas présent.",
        "Fichier de Travail (TMP, NEW ou OLD) déjà présent.",
    };
    if (ret >= Code(TCycleResult::Ok) && ret <= Code(TCycleResult::WorkFilePresent))
        return QString::fromUtf8(texts[ret]);
    if (ret == Code(TCycleResult::Interrupted))
        return QString::fromUtf8("Traitement interrompu, remise en état effectuée.");
    return AutreErreurLibelle(ret);
}

bool TBaseBackRestBravikThread::PlainRename(const QString& from, const QString& to) {
    return QFile::rename(from, to);
}

void TBaseBackRestBravikThread::TestArchive(const QString& ArchiveName) {
    I7zInArchive archive(CLSID_CFormat7z);
    archive.OpenFile(ArchiveName);
    archive.Test();
}

bool TBaseBackRestBravikThread::RestoreMatchesBackup(const QString& BackupFile) {
    const TRestoreVerdict verdict =
        CompareRestoreWithBackup(FBackupOutput, FRestoreOutput, FileSizeOf(BackupFile));
    if (!verdict.logLine.isEmpty())
        AddLog(verdict.logLine);
    return verdict.check != TRestoreCheck::Differs;
}

bool TBaseBackRestBravikThread::PollServiceState(const QString& name, ServiceState state) {
    const std::string serveur = FServeur.toStdString(), service = name.toStdString();
    for (int i = 0; i < ServicePolls && quillon::platform::QueryServiceState(serveur, service) != state; ++i)
        QThread::msleep(ServicePollMs);
    return quillon::platform::QueryServiceState(serveur, service) == state;
}

qint32 TBaseBackRestBravikThread::CompressFiles(const QStringList& Files, const QString& ArchiveName) {
    I7zOutArchive archive(CLSID_CFormat7z); // raises into Execute when 7-Zip cannot be had
    try {
        for (const QString& file : Files)
            archive.AddFile(file);
        archive.SetCompressionLevel(quint32(FBACKUP_Compression_7Z));
        archive.SaveToFile(ArchiveName);
    } catch (const Exception&) {
        return 1;
    }
    // Only an archive that reads back whole may stand for the files, and later push an older one out.
    try {
        TestArchive(ArchiveName);
    } catch (const Exception& e) {
        AddLog(QStringLiteral("Archive 7z illisible, elle n'est pas gardée : ") + e.Message());
        QFile::remove(ArchiveName);
        return 1;
    }
    try {
        for (const QString& file : Files)
            StrictDelete(file);
        return 0;
    } catch (const Exception&) {
        return 1;
    }
}

void TBaseBackRestBravikThread::Execute() {
    // Preparation.
    SetResult(TCycleResult::ExceptionEscaped);
    ProgressStyle(pbstMarquee);
    const QString D = QDir::current().absoluteFilePath(FDataBase);
    // A folder, or an empty name taken as the current folder, is no database: leave everything untouched.
    if (!QFileInfo(D).isFile())
        return SetResult(TCycleResult::DatabaseMissing);
    const QString backupDirectory = BackupDirectory(FBackup_Dir, D);
    CreateBackupDirectory(backupDirectory);
    const QString tmpFile = ChangeFileExt(D, QStringLiteral(".TMP"));
    const QString workFolder = QFileInfo(D).absolutePath() + QStringLiteral("/backup/");
    const QString gbkFile = workFolder + QStringLiteral("SAV.GBK");
    if (!QDir().mkpath(workFolder))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1").arg(workFolder));
    const QString oldFile = ChangeFileExt(D, QStringLiteral(".OLD"));
    const QString newFile = ChangeFileExt(D, QStringLiteral(".NEW"));
    QStringList archiveList;
    const QString archivePath = workFolder + ArchiveName(Clock::currentDateTime());
    const QString propertiesCopy = workFolder + QFileInfo(FPropertiesFile).fileName();

    // Outer section: the archive list and COM end with it.
    quillon::platform::ComApartment com;
    // What a killed attempt left is repaired before anything else; this attempt ends there.
    const QString journalPath = JournalPath(D);
    if (const auto journal = TCycleJournal::Load(journalPath)) {
        Recover(journalPath, *journal);
        return SetResult(TCycleResult::Interrupted);
    }
    if (FRecoverOnly)
        return SetResult(TCycleResult::Interrupted);
    for (const QString& work : {tmpFile, gbkFile, oldFile, newFile})
        if (QFileInfo::exists(work))
            return SetResult(TCycleResult::WorkFilePresent);

    const std::string serveur = FServeur.toStdString(), service = FTavoService.toStdString();
    bool stoppedByCycle = false;
    int pageSize = 4096;

    auto blockF = [&] {
        StrictMove(tmpFile, gbkFile);
        archiveList << gbkFile;
        // Without a SymmetricDS service there is no properties file to keep.
        if (!FPropertiesFile.isEmpty()) {
            StrictCopy(FPropertiesFile, propertiesCopy);
            archiveList << propertiesCopy;
        }
    };
    // Removes what this attempt made and puts the original database back at D.
    auto rollBack = [&] {
        for (const QString& work : std::as_const(archiveList))
            QFile::remove(work);
        archiveList.clear();
        QFile::remove(tmpFile);
        QFile::remove(newFile);
        if (!QFileInfo::exists(oldFile)) {
            if (QFileInfo::exists(D))
                AddLog(QStringLiteral("La base d'origine est restée en place : ") + D);
            else
                AddLog(QStringLiteral("!! Base d'origine introuvable, ni %1 ni %2").arg(D, oldFile));
        } else if (PlainRename(oldFile, D)) {
            AddLog(QStringLiteral("La base d'origine est remise en place : ") + D);
        } else {
            AddLog(QStringLiteral("!! La base d'origine n'a pas pu être remise en place, elle est dans : ") +
                   oldFile);
        }
    };
    auto blockK = [&] {
        if (!Succeeded())
            return rollBack();
        // The new file takes D first: whatever fails after this, a database stays at D.
        if (!PlainRename(newFile, D)) {
            AddLog(QStringLiteral("Renommage impossible de %1 en %2").arg(newFile, D));
            SetResult(TCycleResult::RenameFailed);
            return rollBack();
        }
        if (FBACKUP_WITH_OLD_IB == 1) {
            const QString kept = workFolder + QStringLiteral("VELMORA.OLD");
            StrictMove(oldFile, kept);
            archiveList << kept;
        } else {
            QFile::remove(oldFile);
        }
        ProgressStepLbl(QStringLiteral("Compression 7z"));
        if (CompressFiles(archiveList, archivePath) != 0) {
            SetResult(TCycleResult::ArchiveFailed);
            return;
        }
        StrictMove(archivePath, backupDirectory + QFileInfo(archivePath).fileName());
        FArchiveFile = backupDirectory + QFileInfo(archivePath).fileName();
        PurgeArchives(backupDirectory, FBACKUP_MAX, F7zFiles);
    };
    auto blockR = [&] {
        StepBanner(QStringLiteral("Restart de la base"));
        if (!SetDataBaseOnline(true) && Succeeded())
            SetResult(TCycleResult::RestartFailed);
        if (Succeeded() && !FTavoService.isEmpty() && stoppedByCycle) {
            ProgressStepLbl(QStringLiteral("Restart du Service"));
            quillon::platform::StartServiceAndWait(serveur, service);
            if (!PollServiceState(FTavoService, ServiceState::Running))
                SetResult(TCycleResult::ServiceRestartFailed);
        }
        ProgressStepIt();
    };

    auto finaliseSection = [&] {
        StepBanner(QStringLiteral("Backup de la base"));
        if (!BackupDataBase(oldFile, tmpFile, {boNoGarbageCollect}))
            return SetResult(TCycleResult::BackupFailed);
        ProgressStepIt();
        StepBanner(QStringLiteral("Restauration de la base"));
        if (!RestoreDataBase(newFile, tmpFile, {roOneAtATime, roReplace}, 4096, pageSize) ||
            !RestoreMatchesBackup(tmpFile))
            return SetResult(TCycleResult::RestoreFailed);
        ProgressStepIt();
        StepBanner(QStringLiteral("GFix de la base"));
        if (!ConfigureDataBase(newFile, 4096))
            return SetResult(TCycleResult::GFixFailed);
        ProgressStepIt();
        SetResult(TCycleResult::Ok);
        ProgressStepIt();
    };
    auto commitSection = [&] {
        bool renamed = false;
        try {
            renamed = PlainRename(D, oldFile);
        } catch (const Exception&) {
            renamed = false;
        }
        if (!renamed)
            return SetResult(TCycleResult::RenameFailed);
        ProgressStepIt();
        if (FDoValidate) {
            StepBanner(QStringLiteral("Validation de la base"));
            if (!ValidateDataBase(oldFile))
                return SetResult(TCycleResult::ValidationFailed);
        }
        ProgressStepIt();
        ProgressStepIt();
        Guarded(finaliseSection, blockF);
    };
    auto restartSection = [&] {
        StepBanner(QStringLiteral("Shutdown de la base"));
        if (!SetDataBaseOnline(false))
            return SetResult(TCycleResult::ShutdownFailed);
        ProgressStepIt();
        Guarded(commitSection, blockK);
    };

    try {
        ProgressInit(10, pbstNormal);
        // Before the service is touched: a refused login would otherwise leave it stopped.
        if (!CheckCredentials())
            return SetResult(TCycleResult::ShutdownFailed);
        // Smaller pages than the original's could not hold its longest index keys.
        pageSize = std::max(4096, DataBasePageSize(D));
        if (!FTavoService.isEmpty()) {
            if (quillon::platform::QueryServiceState(serveur, service) == ServiceState::Running) {
                quillon::platform::StopServiceAndWait(serveur, service);
                stoppedByCycle = true;
            }
            if (!PollServiceState(FTavoService, ServiceState::Stopped))
                return SetResult(TCycleResult::ServiceStopFailed);
        }
        ProgressStepIt();
        const qint64 size = FileSizeOf(D);
        StepBanner(QStringLiteral("Vérification de l'espace disque"));
        const QString folder = QFileInfo(D).absolutePath();
        if (FIsNetworkFolder(folder)) {
            AddLog(QStringLiteral("  -> sur le réseau, on ne vérifie pas..."));
        } else if (2 * size >= FDriveFreeSpace(folder)) {
            AddLog(QStringLiteral("Disque : ") + folder);
            AddLog(QStringLiteral("  -> espace dispo : ") + QString::number(FDriveFreeSpace(folder)));
            AddLog(QStringLiteral("  -> espace voulu : ") + QString::number(2 * size));
            return SetResult(TCycleResult::NotEnoughSpace);
        }
        ProgressStepIt();
        Guarded(restartSection, blockR);
    } catch (const std::exception& e) {
        LogException(e);
        SetResult(TCycleResult::ExceptionCaught);
    }
}
