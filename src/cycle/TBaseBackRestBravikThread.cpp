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
    return CheckArchive(Files, ArchiveName);
}

qint32 TBaseBackRestBravikThread::CheckArchive(const QStringList& Files, const QString& ArchiveName) {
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

void TBaseBackRestBravikThread::PausePoint(const QString& point) {
    // Only tests set it, to stop the cycle at a known point and kill or signal it there: "point" waits
    // until killed, "point:ms" that long.
    static const QString wanted = qEnvironmentVariable("QUILLON_PAUSE_AT");
    if (wanted.section(QLatin1Char(':'), 0, 0) != point)
        return;
    AddLog(QStringLiteral("PAUSE ") + point);
    const int ms = wanted.section(QLatin1Char(':'), 1, 1).toInt();
    do
        QThread::msleep(ms > 0 ? ms : 1000);
    while (ms <= 0);
}

void TBaseBackRestBravikThread::DoServiceProgress(const QString& Text) {
    TGFixThread::DoServiceProgress(Text);
    if (!FPauseOnOutput.isEmpty())
        PausePoint(std::exchange(FPauseOnOutput, QString()));
}

void TBaseBackRestBravikThread::WriteJournal(TJournalStage stage) {
    FRun.journal.Stage = stage;
    FRun.journal.Save(FRun.journalPath);
    FRun.journalWritten = true;
    PausePoint(StageName(stage));
}

void TBaseBackRestBravikThread::Execute() {
    SetResult(TCycleResult::ExceptionEscaped);
    ProgressStyle(pbstMarquee);
    FRun = TCycleState();
    FRun.D = QDir::current().absoluteFilePath(FDataBase);
    FRun.journalPath = JournalPath(FRun.D);
    // What a killed attempt left is repaired before anything else; this attempt ends there.
    if (const auto journal = TCycleJournal::Load(FRun.journalPath)) {
        Recover(FRun.journalPath, *journal);
        return SetResult(TCycleResult::Interrupted);
    }
    if (FRecoverOnly)
        return SetResult(TCycleResult::Interrupted);
    // A folder, or an empty name taken as the current folder, is no database: leave everything untouched.
    if (!QFileInfo(FRun.D).isFile())
        return SetResult(TCycleResult::DatabaseMissing);
    PrepareWorkPaths();
    Guarded([this] { OuterSection(); }, [this] { OuterBlock(); });
}

void TBaseBackRestBravikThread::PrepareWorkPaths() {
    TCycleState& r = FRun;
    r.backupDirectory = BackupDirectory(FBackup_Dir, r.D);
    CreateBackupDirectory(r.backupDirectory);
    r.tmpFile = ChangeFileExt(r.D, QStringLiteral(".TMP"));
    r.workFolder = QFileInfo(r.D).absolutePath() + QStringLiteral("/backup/");
    r.gbkFile = r.workFolder + QStringLiteral("SAV.GBK");
    if (!QDir().mkpath(r.workFolder))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1").arg(r.workFolder));
    r.oldFile = ChangeFileExt(r.D, QStringLiteral(".OLD"));
    r.newFile = ChangeFileExt(r.D, QStringLiteral(".NEW"));
    r.archivePath = r.workFolder + ArchiveName(Clock::currentDateTime());
    r.propertiesCopy = r.workFolder + QFileInfo(FPropertiesFile).fileName();
    r.keptDataBase = r.workFolder + QStringLiteral("VELMORA.OLD");

    TCycleJournal& j = r.journal;
    j.DataBase = r.D;
    j.TmpFile = r.tmpFile;
    j.OldFile = r.oldFile;
    j.NewFile = r.newFile;
    j.GbkFile = r.gbkFile;
    j.PropertiesCopy = FPropertiesFile.isEmpty() ? QString() : r.propertiesCopy;
    j.KeptDataBase = FBACKUP_WITH_OLD_IB == 1 ? r.keptDataBase : QString();
    j.ArchivePath = r.archivePath;
    j.BackupDirectory = r.backupDirectory;
    j.BACKUP_MAX = FBACKUP_MAX;
    j.BACKUP_Compression_7Z = FBACKUP_Compression_7Z;
}

void TBaseBackRestBravikThread::OuterSection() {
    quillon::platform::ComApartment com;
    for (const QString& work : {FRun.tmpFile, FRun.gbkFile, FRun.oldFile, FRun.newFile})
        if (QFileInfo::exists(work))
            return SetResult(TCycleResult::WorkFilePresent);
    CatcherSection();
}

void TBaseBackRestBravikThread::OuterBlock() {
    // Left running only when an error cut the commit short: nothing may outlive the cycle.
    StopCompression();
    FRun.archiveList.clear();
    // The cycle's last act, whatever its result: there is nothing left to repair.
    if (FRun.journalWritten && !QFile::remove(FRun.journalPath))
        AddLog(QStringLiteral("!! Journal de reprise impossible à supprimer : ") + FRun.journalPath);
}

void TBaseBackRestBravikThread::CatcherSection() {
    try {
        ProgressInit(10, pbstNormal);
        // Before the service is touched: a refused login would otherwise leave it stopped.
        if (!CheckCredentials())
            return SetResult(TCycleResult::ShutdownFailed);
        // Smaller pages than the original's could not hold its longest index keys.
        FRun.pageSize = std::max(4096, DataBasePageSize(FRun.D));
        WriteJournal(TJournalStage::Started);
        if (!StopService())
            return SetResult(TCycleResult::ServiceStopFailed);
        ProgressStepIt();
        if (!EnoughDiskSpace())
            return SetResult(TCycleResult::NotEnoughSpace);
        ProgressStepIt();
        Guarded([this] { RestartSection(); }, [this] { BlockR(); });
    } catch (const std::exception& e) {
        LogException(e);
        SetResult(TCycleResult::ExceptionCaught);
    }
}

bool TBaseBackRestBravikThread::StopService() {
    if (FTavoService.isEmpty())
        return true;
    const std::string serveur = FServeur.toStdString(), service = FTavoService.toStdString();
    if (quillon::platform::QueryServiceState(serveur, service) == ServiceState::Running) {
        // Said before it is done: a run killed during the stop still restarts the service.
        FRun.journal.StoppedService = FTavoService;
        WriteJournal(TJournalStage::Started);
        quillon::platform::StopServiceAndWait(serveur, service);
        FRun.stoppedByCycle = true;
        WriteJournal(TJournalStage::ServiceStopped);
    }
    return PollServiceState(FTavoService, ServiceState::Stopped);
}

bool TBaseBackRestBravikThread::EnoughDiskSpace() {
    const qint64 size = FileSizeOf(FRun.D);
    StepBanner(QStringLiteral("Vérification de l'espace disque"));
    const QString folder = QFileInfo(FRun.D).absolutePath();
    if (FIsNetworkFolder(folder)) {
        AddLog(QStringLiteral("  -> sur le réseau, on ne vérifie pas..."));
        return true;
    }
    if (2 * size < FDriveFreeSpace(folder))
        return true;
    AddLog(QStringLiteral("Disque : ") + folder);
    AddLog(QStringLiteral("  -> espace dispo : ") + QString::number(FDriveFreeSpace(folder)));
    AddLog(QStringLiteral("  -> espace voulu : ") + QString::number(2 * size));
    return false;
}

void TBaseBackRestBravikThread::RestartSection() {
    StepBanner(QStringLiteral("Shutdown de la base"));
    if (!SetDataBaseOnline(false))
        return SetResult(TCycleResult::ShutdownFailed);
    WriteJournal(TJournalStage::ShutDown);
    ProgressStepIt();
    Guarded([this] { CommitSection(); }, [this] { BlockK(); });
}

void TBaseBackRestBravikThread::CommitSection() {
    bool renamed = false;
    try {
        renamed = PlainRename(FRun.D, FRun.oldFile);
    } catch (const Exception&) {
        renamed = false;
    }
    if (!renamed)
        return SetResult(TCycleResult::RenameFailed);
    WriteJournal(TJournalStage::MovedToOld);
    ProgressStepIt();
    if (FDoValidate) {
        StepBanner(QStringLiteral("Validation de la base"));
        PausePoint(QStringLiteral("validation"));
        if (!ValidateDataBase(FRun.oldFile))
            return SetResult(TCycleResult::ValidationFailed);
    }
    ProgressStepIt();
    ProgressStepIt();
    Guarded([this] { FinaliseSection(); }, [this] { BlockF(); });
}

void TBaseBackRestBravikThread::FinaliseSection() {
    StepBanner(QStringLiteral("Backup de la base"));
    FPauseOnOutput = QStringLiteral("backup-running");
    if (!BackupDataBase(FRun.oldFile, FRun.tmpFile, {boNoGarbageCollect}))
        return SetResult(TCycleResult::BackupFailed);
    WriteJournal(TJournalStage::BackupDone);
    StartCompression();
    ProgressStepIt();
    StepBanner(QStringLiteral("Restauration de la base"));
    FPauseOnOutput = QStringLiteral("restore-running");
    if (!RestoreDataBase(FRun.newFile, FRun.tmpFile, {roOneAtATime, roReplace}, 4096, FRun.pageSize) ||
        !RestoreMatchesBackup(FRun.tmpFile))
        return SetResult(TCycleResult::RestoreFailed);
    FPauseOnOutput.clear();
    ProgressStepIt();
    StepBanner(QStringLiteral("GFix de la base"));
    if (!ConfigureDataBase(FRun.newFile, 4096))
        return SetResult(TCycleResult::GFixFailed);
    WriteJournal(TJournalStage::RestoreDone);
    ProgressStepIt();
    SetResult(TCycleResult::Ok);
    ProgressStepIt();
}

void TBaseBackRestBravikThread::StartCompression() {
    TCycleState& r = FRun;
    // Said before the links exist: a killed run's recovery then knows they are its own.
    WriteJournal(TJournalStage::Compressing);
    // Links give the archive its names without copying; where the file system has none, the archive is
    // written at the commit instead.
    r.gbkLinked = HardLink(r.tmpFile, r.gbkFile);
    if (!r.gbkLinked)
        return;
    // Without a SymmetricDS service there is no properties file to keep. One that cannot be copied now is
    // copied after the restore, where its error ends the cycle.
    if (!FPropertiesFile.isEmpty()) {
        try {
            StrictCopy(FPropertiesFile, r.propertiesCopy);
        } catch (const Exception&) {
            return;
        }
        r.propertiesCopied = true;
    }
    QStringList files{r.gbkFile};
    if (r.propertiesCopied)
        files << r.propertiesCopy;
    if (FBACKUP_WITH_OLD_IB == 1) {
        r.keptLinked = HardLink(r.oldFile, r.keptDataBase);
        if (!r.keptLinked)
            return;
        files << r.keptDataBase;
    }
    r.archiveJob = std::make_unique<TArchiveJob>(files, r.archivePath, quint32(FBACKUP_Compression_7Z));
}

void TBaseBackRestBravikThread::StopCompression() {
    if (FRun.archiveJob) {
        FRun.archiveJob->Stop();
        FRun.archiveJob.reset();
    }
}

void TBaseBackRestBravikThread::BlockF() {
    FPauseOnOutput.clear();
    if (FRun.gbkLinked)
        StrictDelete(FRun.tmpFile);
    else
        StrictMove(FRun.tmpFile, FRun.gbkFile);
    FRun.archiveList << FRun.gbkFile;
    if (!FPropertiesFile.isEmpty()) {
        if (!FRun.propertiesCopied)
            StrictCopy(FPropertiesFile, FRun.propertiesCopy);
        FRun.archiveList << FRun.propertiesCopy;
    }
}

void TBaseBackRestBravikThread::BlockK() {
    if (!Succeeded())
        return RollBackFiles();
    // The new file takes D first: whatever fails after this, a database stays at D.
    if (!PlainRename(FRun.newFile, FRun.D)) {
        AddLog(QStringLiteral("Renommage impossible de %1 en %2").arg(FRun.newFile, FRun.D));
        SetResult(TCycleResult::RenameFailed);
        return RollBackFiles();
    }
    WriteJournal(TJournalStage::Committed);
    if (FBACKUP_WITH_OLD_IB == 1) {
        if (FRun.keptLinked)
            StrictDelete(FRun.oldFile);
        else
            StrictMove(FRun.oldFile, FRun.keptDataBase);
        FRun.archiveList << FRun.keptDataBase;
    } else {
        QFile::remove(FRun.oldFile);
    }
    WriteJournal(TJournalStage::OldHandled);
    ProgressStepLbl(QStringLiteral("Compression 7z"));
    PausePoint(QStringLiteral("compression"));
    std::unique_ptr<TArchiveJob> job = std::move(FRun.archiveJob);
    const qint32 compressed = !job          ? CompressFiles(FRun.archiveList, FRun.archivePath)
                              : job->Wait() ? CheckArchive(FRun.archiveList, FRun.archivePath)
                                            : 1;
    if (compressed != 0) {
        SetResult(TCycleResult::ArchiveFailed);
        return;
    }
    WriteJournal(TJournalStage::ArchiveWritten);
    const QString kept = FRun.backupDirectory + QFileInfo(FRun.archivePath).fileName();
    StrictMove(FRun.archivePath, kept);
    FArchiveFile = kept;
    WriteJournal(TJournalStage::ArchiveMoved);
    PurgeArchives(FRun.backupDirectory, FBACKUP_MAX, F7zFiles);
    WriteJournal(TJournalStage::Pruned);
}

void TBaseBackRestBravikThread::RollBackFiles() {
    StopCompression();
    for (const QString& work : std::as_const(FRun.archiveList))
        QFile::remove(work);
    FRun.archiveList.clear();
    if (FRun.gbkLinked)
        QFile::remove(FRun.gbkFile);
    if (FRun.propertiesCopied)
        QFile::remove(FRun.propertiesCopy);
    if (FRun.keptLinked)
        QFile::remove(FRun.keptDataBase);
    QFile::remove(FRun.tmpFile);
    QFile::remove(FRun.newFile);
    const QString& D = FRun.D;
    if (!QFileInfo::exists(FRun.oldFile)) {
        if (QFileInfo::exists(D))
            AddLog(QStringLiteral("La base d'origine est restée en place : ") + D);
        else
            AddLog(QStringLiteral("!! Base d'origine introuvable, ni %1 ni %2").arg(D, FRun.oldFile));
    } else if (PlainRename(FRun.oldFile, D)) {
        AddLog(QStringLiteral("La base d'origine est remise en place : ") + D);
    } else {
        AddLog(QStringLiteral("!! La base d'origine n'a pas pu être remise en place, elle est dans : ") +
               FRun.oldFile);
    }
}

void TBaseBackRestBravikThread::BlockR() {
    StepBanner(QStringLiteral("Restart de la base"));
    if (!SetDataBaseOnline(true) && Succeeded())
        SetResult(TCycleResult::RestartFailed);
    if (Succeeded() && !FTavoService.isEmpty() && FRun.stoppedByCycle) {
        ProgressStepLbl(QStringLiteral("Restart du Service"));
        quillon::platform::StartServiceAndWait(FServeur.toStdString(), FTavoService.toStdString());
        if (!PollServiceState(FTavoService, ServiceState::Running))
            SetResult(TCycleResult::ServiceRestartFailed);
    }
    ProgressStepIt();
}
