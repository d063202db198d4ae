#include "TBaseBackRestBravikThread.h"

#include "LiveCycleOperations.h"
#include "ResultTexts.h"

TBaseBackRestBravikThread::TBaseBackRestBravikThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream,
                                                     QString FileLog, TCycleSettings Settings,
                                                     TProgressBar* Progress, TLabel* StepLbl,
                                                     bool CreateSuspended)
    : TBaseThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                  CreateSuspended),
      FSettings(std::move(Settings)) {}

QString TBaseBackRestBravikThread::GetErrorLibelle(qint32 ret) const {
    return CycleResultText(ret);
}

void TBaseBackRestBravikThread::Execute() {
    FOutcome.Dossier = FSettings.Dossier;
    FOutcome.Code = Code(TCycleResult::ExceptionEscaped);
    FOutcome.Text = CycleResultText(FOutcome.Code);
    try {
        TLiveCycleOperations live(FSettings.Connection, *this, FSettings.JournalIndex);
        const std::unique_ptr<ICycleOperations> decorated = FDecorator ? FDecorator(live, *this) : nullptr;
        TBackupCycle cycle(FSettings, decorated ? *decorated : live, *this);
        FOutcome = FRecoverOnly ? cycle.Recover(FRecoverJournal) : cycle.Run();
    } catch (const std::exception& e) {
        LogException(e);
    }
    FOutcome.LogFile = FileLog();
    SetReturnValue(FOutcome.Code);
    // Whatever happened, the log says how the attempt ended.
    AddLog(QStringLiteral("Résultat : %1 %2").arg(FOutcome.Code).arg(FOutcome.Text));
}
