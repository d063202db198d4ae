/*
 * Runs one backup cycle, or only the recovery of an interrupted one, on a worker thread, then
 * copies the archives offsite if that is enabled. Everything gathers in FOutcome: the cycle fills
 * it, the offsite copy adds its own fields, and its code becomes the thread's return value.
 */
#include "TBaseBackRestBravikThread.h"

#include "ArchiveRotation.h"
#include "Clock.h"
#include "LiveCycleOperations.h"
#include "OffsiteCopy.h"
#include "ResultTexts.h"

#include <QFileInfo>

TBaseBackRestBravikThread::TBaseBackRestBravikThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                                     QString FileLog, TCycleSettings Settings,
                                                     TProgressBar* Progress, TLabel* StepLbl,
                                                     bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FSettings(std::move(Settings)) {}

QString TBaseBackRestBravikThread::GetErrorLibelle(qint32 ret) const {
    return CycleResultText(ret);
}

void TBaseBackRestBravikThread::Execute() {
    FOutcome.Dossier = FSettings.Dossier;
    // Stays in force when an exception cuts the cycle short, because FOutcome is then not replaced
    // below.
    FOutcome.Code = Code(TCycleResult::ExceptionEscaped);
    FOutcome.Text = CycleResultText(FOutcome.Code);
    try {
        TLiveCycleOperations live(FSettings.Connection, *this, FSettings.BACKUP_PASSWORD,
                                  FSettings.JournalIndex);
        // Without a decorator, or when it returns null, the cycle works on live directly.
        const std::unique_ptr<ICycleOperations> decorated = FDecorator ? FDecorator(live, *this) : nullptr;
        TBackupCycle cycle(FSettings, decorated ? *decorated : live, *this);
        FOutcome = FRecoverOnly ? cycle.Recover(FRecoverJournal) : cycle.Run();
    } catch (const std::exception& e) {
        LogException(e);
    }
    // Also reached after a cycle that failed or threw, since the catch above lets control go on; a
    // recovery never copies.
    if (!FRecoverOnly && FSettings.Offsite.Enabled())
        CopyOffsite();
    FOutcome.LogFile = FileLog();
    SetReturnValue(FOutcome.Code);
    // Whatever happened, the log says how the attempt ended.
    AddLog(QStringLiteral("Résultat : %1 %2").arg(FOutcome.Code).arg(FOutcome.Text));
}

void TBaseBackRestBravikThread::CopyOffsite() {
    // Its outcome is told apart: the attempt's result stays the cycle's.
    try {
        StepBanner(QStringLiteral("Copie externe des archives"));
        // Checked before any copying: a non-empty text is the reason to refuse, and it goes both
        // to the log and to CopyReason.
        if (const QString shared =
                SharedDestinationError(FSettings.Offsite.DESTINATION, FSettings.BACKUP_DIR);
            !shared.isEmpty()) {
            AddLog(QStringLiteral("Copie externe en échec : ") + shared);
            FOutcome.Copy = TCycleOutcome::TCopy::Failed;
            FOutcome.CopyReason = shared;
            return;
        }
        // Name of the folder that holds the database: /srv/alpha/base.ib gives /srv/alpha, then
        // alpha.
        const QString folder = QFileInfo(QFileInfo(FSettings.DataBase).absolutePath()).fileName();
        TOffsiteCopy copy(OffsiteDestination(FSettings.Offsite.DESTINATION, folder),
                          FSettings.Offsite.RCLONE_CONFIG, FSettings.Offsite.GARDER);
        // The copy gets the address of a member, which outlives it, and must have it before Run
        // starts.
        copy.SetCancel(&FStopCopy);
        const TOffsiteResult r = copy.Run(BackupDirectory(FSettings.BACKUP_DIR, FSettings.DataBase),
                                          [this](const QString& line) { AddLog(line); });
        // Taken over before the result is judged, so the list is reported after a failure as well.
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
        // Caught here so that a failing copy cannot keep Execute from setting the return value and
        // logging the result.
        LogException(e);
        FOutcome.Copy = TCycleOutcome::TCopy::Failed;
        FOutcome.CopyReason = QString::fromUtf8(e.what());
    }
}
