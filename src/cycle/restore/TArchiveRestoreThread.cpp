#include "TArchiveRestoreThread.h"

#include "LiveCycleOperations.h"
#include "ResultCodes.h"
#include "ResultTexts.h"

TArchiveRestoreThread::TArchiveRestoreThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                             QString FileLog, TRestoreRequest Request, TProgressBar* Progress,
                                             TLabel* StepLbl, bool CreateSuspended)
    : TObservedThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                      CreateSuspended),
      FRequest(std::move(Request)) {}

QString TArchiveRestoreThread::GetErrorLibelle(qint32 ret) const {
    if (ret == 0)
        return QStringLiteral("Restauration effectuée correctement.");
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

void TArchiveRestoreThread::Execute() {
    FOutcome = {};
    FOutcome.Error = GetErrorLibelle(1);
    try {
        TLiveCycleOperations live(FRequest.Settings.Connection, *this, FRequest.Settings.BACKUP_PASSWORD,
                                  FRequest.Settings.JournalIndex);
        const std::unique_ptr<ICycleOperations> decorated = FDecorator ? FDecorator(live, *this) : nullptr;
        FOutcome = TArchiveRestore(FRequest, decorated ? *decorated : live, *this, FSay).Run();
    } catch (const std::exception& e) {
        LogException(e);
    }
    // A database of another account is refused as the night refuses it.
    const qint32 code = FOutcome.Ok                                  ? 0
                        : FOutcome.OwnerRefused                      ? Code(TCycleResult::OwnerNotCycleUser)
                        : FOutcome.Offline || FOutcome.OriginalAside ? RestoreLeftOffline
                                                                     : 1;
    SetReturnValue(code);
    AddLog(QStringLiteral("Résultat : %1 %2").arg(code).arg(GetErrorLibelle(code)));
}
