/*
 * Runs one archive restore on a worker thread and turns its outcome into a result code and a
 * French text. Work takes the database's work lock first, waiting if it is held, then hands the
 * request to TArchiveRestore and keeps the answer in FOutcome. Finish derives the code from
 * FOutcome, and GetErrorLibelle reads it too, so the final code and text are settled once Work has
 * ended.
 */
#include "TArchiveRestoreThread.h"

#include "ResultCodes.h"
#include "ResultTexts.h"
#include "WorkLock.h"

#include <optional>

TArchiveRestoreThread::TArchiveRestoreThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                             QString FileLog, TRestoreRequest Request, TProgressBar* Progress,
                                             TLabel* StepLbl, bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FRequest(std::move(Request)) {
    // Stands until Work changes the outcome, so a thread that ends before that still has an error
    // text.
    FOutcome.Error = GetErrorLibelle(1);
}

QString TArchiveRestoreThread::GetErrorLibelle(qint32 ret) const {
    if (ret == 0)
        return QStringLiteral("Restauration effectuée correctement.");
    // Two cases share this code and the flag alone tells them apart, so the narrower test comes
    // first.
    if (ret == RestoreLeftOffline && FOutcome.OriginalAside)
        return QStringLiteral("La base d'origine n'a pas pu être remise en place : rien n'est supprimé, "
                              "chaque fichier est nommé.");
    if (ret == RestoreLeftOffline)
        return QStringLiteral(
            "Une base est restée hors ligne : rien n'est supprimé, chaque fichier est nommé.");
    if (ret == Code(TCycleResult::OwnerNotCycleUser))
        return CycleResultText(ret);
    return QStringLiteral("Erreur lors de la restauration de l'archive.");
}

TObservedThread::TLiveOptions TArchiveRestoreThread::LiveOptions() const {
    const TCycleSettings& s = FRequest.Settings;
    return {s.Connection, s.BACKUP_PASSWORD, s.JournalIndex, QString(), false};
}

void TArchiveRestoreThread::Work(ICycleOperations& ops) {
    // Its work folder is the database's, where restore points are made too: a point under way ends first.
    const TCycleSettings& s = FRequest.Settings;
    // Declared outside the block so that the lock object lives until Run has returned. Without a
    // lock folder or a database name, no lock is taken and the restore goes ahead.
    std::optional<TWorkLock> lock;
    if (!s.LockFolder.isEmpty() && !s.DataBase.isEmpty()) {
        lock.emplace(s.LockFolder, s.DataBase);
        QString error;
        const auto waiting = [this] {
            const QString line = QStringLiteral(
                "Un point de restauration de la base est en cours : la restauration attend sa fin.");
            AddLog(line);
            if (Say())
                Say()(line);
        };
        switch (lock->Wait(WorkLockWait, waiting, error)) {
        case TWorkLock::TResult::Taken:
            break;
        case TWorkLock::TResult::Busy:
            // Leaving here keeps Ok false, so Finish returns 1 with no restore attempted.
            FOutcome.Error = QStringLiteral("La base est toujours occupée par un autre traitement.");
            return;
        case TWorkLock::TResult::Failed:
            FOutcome.Error = QStringLiteral("Verrou de la base impossible à prendre : ") + error;
            return;
        }
    }
    FOutcome = TArchiveRestore(FRequest, ops, *this, Say()).Run();
}

// The owner's refusal is tested before the offline cases, so its code wins if both are flagged.
TObservedThread::TResult TArchiveRestoreThread::Finish() {
    // A database of another account is refused as the night refuses it.
    const qint32 code = FOutcome.Ok                                  ? 0
                        : FOutcome.OwnerRefused                      ? Code(TCycleResult::OwnerNotCycleUser)
                        : FOutcome.Offline || FOutcome.OriginalAside ? RestoreLeftOffline
                                                                     : 1;
    return {code, GetErrorLibelle(code)};
}
