#include "TBaseBackRestBravikThread.h"

#include "ArchiveCatalog.h"
#include "ArchiveRotation.h"
#include "Clock.h"
#include "OffsiteCopy.h"
#include "ResultTexts.h"

#include <QFileInfo>

TBaseBackRestBravikThread::TBaseBackRestBravikThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                                     QString FileLog, TCycleSettings Settings,
                                                     TProgressBar* Progress, TLabel* StepLbl,
                                                     bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FSettings(std::move(Settings)) {
    FOutcome.Dossier = FSettings.Dossier;
    FOutcome.Code = Code(TCycleResult::ExceptionEscaped);
    FOutcome.Text = CycleResultText(FOutcome.Code);
}

QString TBaseBackRestBravikThread::GetErrorLibelle(qint32 ret) const {
    return CycleResultText(ret);
}

TObservedThread::TLiveOptions TBaseBackRestBravikThread::LiveOptions() const {
    return {FSettings.Connection, FSettings.BACKUP_PASSWORD, FSettings.JournalIndex, FSettings.ArchiveLedger,
            FSettings.BackupDirShared};
}

void TBaseBackRestBravikThread::Work(ICycleOperations& ops) {
    TBackupCycle cycle(FSettings, ops, *this);
    FOutcome = FRecoverOnly ? cycle.Recover(FRecoverJournal) : cycle.Run();
}

TObservedThread::TResult TBaseBackRestBravikThread::Finish() {
    // Without a database there is no backup folder of its own to copy.
    if (!FRecoverOnly && FSettings.Offsite.Enabled() && !FSettings.DataBase.isEmpty())
        CopyOffsite();
    FOutcome.LogFile = FileLog();
    return {FOutcome.Code, FOutcome.Text};
}

void TBaseBackRestBravikThread::CopyOffsite() {
    // Its outcome is told apart: the attempt's result stays the cycle's.
    try {
        StepBanner(QStringLiteral("Copie externe des archives"));
        const QString& database = FSettings.DataBase;
        const TArchivePlace place = ArchivePlaceOf(FSettings);
        const QString& backupDir = place.BackupDirectory;
        TArchiveLedger ledger(FSettings.ArchiveLedger, FSettings.BACKUP_PASSWORD,
                              [this](const QString& line) { AddLog(line); });
        TOffsiteArchives archives = DossierOffsiteArchives(FSettings, ledger);
        const std::vector<TArchiveEntry> listed = ListArchives(backupDir, database, ledger);
        for (auto a = listed.rbegin(); a != listed.rend(); ++a)
            if (CountedAsDossiers(a->Owner, FSettings.BackupDirShared))
                archives.Local << QFileInfo(a->Path).fileName();
        // What this attempt stored must leave the machine: not finding it is no copy.
        if (!FOutcome.Archive.isEmpty() && !archives.Local.contains(QFileInfo(FOutcome.Archive).fileName())) {
            const QString why = QStringLiteral("l'archive %1 n'est pas parmi celles du dossier dans %2")
                                    .arg(FOutcome.Archive, backupDir);
            AddLog(QStringLiteral("Copie externe en échec : ") + why);
            FOutcome.Copy = TCycleOutcome::TCopy::Failed;
            FOutcome.CopyReason = why;
            return;
        }
        TOffsiteCopy copy = DossierOffsiteCopy(FSettings, Clock::currentDateTime());
        copy.SetCancel(&FStopCopy);
        const TOffsiteResult r = copy.Run(archives, [this](const QString& line) { AddLog(line); });
        FOutcome.Copied = r.Copied;
        if (r.Ok) {
            FOutcome.Copy = TCycleOutcome::TCopy::Done;
            FOutcome.CopyTime = Clock::currentDateTime();
            AddLog(QStringLiteral("Copie externe terminée : %1 archive(s) envoyée(s)").arg(r.Copied.size()));
        } else {
            FOutcome.Copy = TCycleOutcome::TCopy::Failed;
            FOutcome.CopyReason = r.Reason;
        }
    } catch (const std::exception& e) {
        LogException(e);
        FOutcome.Copy = TCycleOutcome::TCopy::Failed;
        FOutcome.CopyReason = QString::fromUtf8(e.what());
    }
}
