/*
 * Runs a worker's job: Work gets the live operations, decorated if asked, and Finish then supplies
 * the code and text to publish.
 */
#include "TObservedThread.h"

#include "LiveCycleOperations.h"

void TObservedThread::Execute() {
    try {
        const TLiveOptions o = LiveOptions();
        TLiveCycleOperations live(o.Connection, *this, o.ArchivePassword, o.JournalIndex, o.ArchiveLedger,
                                  o.BackupDirShared);
        // Declared after `live`, hence destroyed before it: a wrapper may refer to `live`
        // throughout its life.
        const std::unique_ptr<ICycleOperations> decorated = FDecorator ? FDecorator(live, *this) : nullptr;
        Work(decorated ? *decorated : live);
    } catch (const std::exception& e) {
        LogException(e);
        WorkFailed(e);
    }
    const TResult result = Finish();
    SetReturnValue(result.Code);
    // Whatever happened, the log says how the work ended.
    AddLog(QStringLiteral("Résultat : %1 %2").arg(result.Code).arg(result.Text));
}
