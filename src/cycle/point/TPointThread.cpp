/*
 * Takes a restore point of one database, or only repairs one cut short, while holding that
 * database's work lock, then turns the result into a return code and a French sentence. Work
 * leaves its result in FBusy, FRepaired or FOutcome, and WorkFailed writes an exception into that
 * same FOutcome. Finish reads these fields, so it must come after both. The lock is a local of
 * Work: the copy off the machine, made in Finish, does not hold it.
 */
#include "TPointThread.h"

#include "Clock.h"
#include "DossierOffsite.h"
#include "WorkLock.h"

TPointThread::TPointThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                           TCycleSettings Settings, TProgressBar* Progress, TLabel* StepLbl,
                           bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FSettings(std::move(Settings)) {}

QString TPointThread::GetErrorLibelle(qint32 ret) const {
    if (ret != 0)
        return RepairOnly() ? QStringLiteral("Point de restauration interrompu : remise en état incomplète.")
                            : QStringLiteral("Point de restauration en échec.");
    // Tested before the success texts because a busy database also ends with code 0, though
    // nothing was taken or repaired.
    if (FBusy)
        return QStringLiteral("Base occupée par un autre traitement : pas de point de restauration.");
    return RepairOnly() ? QStringLiteral("Point de restauration interrompu : remise en état effectuée.")
                        : QStringLiteral("Point de restauration pris.");
}

TObservedThread::TLiveOptions TPointThread::LiveOptions() const {
    return {FSettings.Connection, FSettings.BACKUP_PASSWORD, FSettings.JournalIndex, FSettings.ArchiveLedger,
            FSettings.BackupDirShared};
}

void TPointThread::Work(ICycleOperations& ops) {
    // Never beside the night, RESTORE or another point: a point cut short by one of them is repaired by it.
    TWorkLock lock(FSettings.LockFolder, FSettings.DataBase);
    QString error;
    switch (lock.Take(error)) {
    case TWorkLock::TResult::Taken:
        break;
    case TWorkLock::TResult::Busy:
        FBusy = true;
        AddLog(QStringLiteral("Un autre traitement de la base %1 est en cours : rien n'est fait maintenant.")
                   .arg(FSettings.DataBase));
        return;
    case TWorkLock::TResult::Failed:
        throw EInOutError(QStringLiteral("Verrou de la base impossible à prendre : ") + error);
    }
    TPointWork work(FSettings, ops, *this);
    if (RepairOnly()) {
        // Stays false if Repair throws, so Finish then gives 1.
        FRepaired = work.Repair(FRepairJournal);
        return;
    }
    FOutcome = work.Run();
}

void TPointThread::WorkFailed(const std::exception& e) {
    FOutcome.Ok = false;
    FOutcome.Error = ExceptionLogLine(e);
}

TObservedThread::TResult TPointThread::Finish() {
    // A point that stays on the server protects nothing from the server's loss: sent at once, the ones
    // missed before with it.
    if (FOutcome.Ok && FSettings.Offsite.Enabled()) {
        // Set before anything can throw, so a copy that fails early still counts as tried, with
        // FCopyOk left false.
        FCopyTried = true;
        try {
            StepBanner(QStringLiteral("Copie externe des points de restauration"));
            TDossierOffsite offsite(FSettings, Clock::currentDateTime(),
                                    [this](const QString& line) { AddLog(line); });
            const TOffsiteResult r = offsite.SendPoints(FOutcome.Archive, nullptr);
            FCopyOk = r.Ok;
            FCopyReason = r.Reason;
            FUnknownThere = r.Unknown;
            if (r.Ok)
                AddLog(QStringLiteral("Copie externe terminée : %1 point(s) envoyé(s)").arg(r.Copied.size()));
        } catch (const std::exception& e) {
            // Goes no further: the point is already stored, and a failed copy changes only the
            // FCopy fields, not the return code.
            LogException(e);
            FCopyReason = QString::fromUtf8(e.what());
        }
    }
    // The whole `||` is the condition of the outer `? 0 : 1`: a busy repair has FRepaired false,
    // yet FBusy alone gives 0.
    const qint32 code = FBusy || (RepairOnly() ? FRepaired : FOutcome.Ok) ? 0 : 1;
    return {code, GetErrorLibelle(code)};
}
