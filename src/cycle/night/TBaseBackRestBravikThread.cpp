#include "TBaseBackRestBravikThread.h"

#include "Clock.h"
#include "DossierOffsite.h"
#include "ResultTexts.h"
#include "WorkLock.h"

#include <QFileInfo>

#include <optional>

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
    // Never beside a restore point or another piece of work on the same database: a point under way, a
    // matter of minutes, ends first. Without a lock folder (settings not read from a file) no other run can
    // meet this one.
    std::optional<TWorkLock> lock;
    if (!FSettings.LockFolder.isEmpty() && !FSettings.DataBase.isEmpty()) {
        lock.emplace(FSettings.LockFolder, FSettings.DataBase);
        QString error;
        const auto waiting = [this] {
            AddLog(QStringLiteral(
                "Un point de restauration de la base est en cours : le traitement attend sa fin."));
        };
        switch (lock->Wait(WorkLockWait, waiting, error)) {
        case TWorkLock::TResult::Taken:
            break;
        case TWorkLock::TResult::Busy:
            throw EInOutError(
                QStringLiteral("La base %1 est toujours occupée par un autre traitement après %2 "
                               "minutes : elle n'est pas traitée.")
                    .arg(FSettings.DataBase)
                    .arg(WorkLockWait.count() / 60));
        case TWorkLock::TResult::Failed:
            throw EInOutError(QStringLiteral("Verrou de la base impossible à prendre : ") + error);
        }
    }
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
        TDossierOffsite offsite(FSettings, Clock::currentDateTime(),
                                [this](const QString& line) { AddLog(line); });
        // What this attempt stored must leave the machine: not finding it is no copy.
        const TOffsiteResult r = offsite.Send(FOutcome.Archive, &FStopCopy);
        FOutcome.Copied = r.Copied;
        FOutcome.CopyListed = r.Listed;
        FOutcome.UnknownThere = r.Unknown;
        if (!r.Unknown.isEmpty())
            AddLog(QStringLiteral("Copie externe, destination %1 : %2")
                       .arg(offsite.Place().Destination, UnknownThereText(r.Unknown)));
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
