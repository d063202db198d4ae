/*
 * Runs one archive restore on a worker thread and turns its outcome into a return code and a last
 * log line. The thread itself is the observer handed to the operations and to the restore.
 */
#include "TArchiveRestoreThread.h"

#include "LiveCycleOperations.h"

TArchiveRestoreThread::TArchiveRestoreThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                             QString FileLog, TRestoreRequest Request, TProgressBar* Progress,
                                             TLabel* StepLbl, bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FRequest(std::move(Request)) {}

QString TArchiveRestoreThread::GetErrorLibelle(qint32 ret) const {
    return ret == 0 ? QStringLiteral("Restauration effectuée correctement.")
                    : QStringLiteral("Erreur lors de la restauration de l'archive.");
}

void TArchiveRestoreThread::Execute() {
    // The failure text is set before the try, so an exception leaves it in place; a normal end of
    // Run replaces the whole outcome.
    FOutcome = {};
    FOutcome.Error = GetErrorLibelle(1);
    try {
        TLiveCycleOperations live(FRequest.Settings.Connection, *this, FRequest.Settings.BACKUP_PASSWORD);
        // Declared after live, so a decorator that refers to live is destroyed first.
        const std::unique_ptr<ICycleOperations> decorated = FDecorator ? FDecorator(live, *this) : nullptr;
        FOutcome = TArchiveRestore(FRequest, decorated ? *decorated : live, *this, FSay).Run();
    } catch (const std::exception& e) {
        LogException(e);
    }
    const qint32 code = FOutcome.Ok ? 0 : 1;
    SetReturnValue(code);
    AddLog(QStringLiteral("Résultat : %1 %2").arg(code).arg(GetErrorLibelle(code)));
}
