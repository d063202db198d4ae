/*
 * Holds up chosen operations so that a test can act while an attempt stands at a known place. The
 * environment variable becomes a decorator, the decorator builds a TPausingOperations around the
 * given operations, and its overrides report the place they have reached to PauseAt, which blocks
 * when the name matches. Archive work is wrapped a second time, since its waits happen on the task
 * and not on the operations object.
 */
#include "PausingOperations.h"

#include <QThread>

#include <memory>

namespace {

// Pauses come before the inner wait begins; Hurry, HurryWriting and Stop pass straight through.
// The task refers to the operations object, which must outlive it.
class TPausingTask : public IArchiveTask {
public:
    TPausingTask(std::unique_ptr<IArchiveTask> inner, TPausingOperations& ops)
        : FInner(std::move(inner)), FOps(ops) {}
    void Hurry() override { FInner->Hurry(); }
    void HurryWriting() override { FInner->HurryWriting(); }
    TArchiveResult Wait() override {
        FOps.PauseAt(QStringLiteral("compression"));
        return FInner->Wait();
    }
    TArchiveResult Tested() override {
        FOps.PauseAt(QStringLiteral("archive-test"));
        return FInner->Tested();
    }
    void Stop() override { FInner->Stop(); }

private:
    std::unique_ptr<IArchiveTask> FInner;
    TPausingOperations& FOps;
};

} // namespace

TPausingOperations::TPausingOperations(ICycleOperations& inner, ICycleObserver& observer, QString wanted)
    : TForwardingOperations(inner), FObserver(observer), FPoint(wanted.section(QLatin1Char(':'), 0, 0)),
      FMs(wanted.section(QLatin1Char(':'), 1, 1).toInt()) {}

// Logs before it blocks, so a reader of the log knows the point is reached. "compression:500"
// gives FMs 500 and one sleep of 500 ms; plain "compression" has no second section, so toInt gives
// 0 and the loop sleeps a second at a time without end.
void TPausingOperations::PauseAt(const QString& point) {
    if (point != FPoint)
        return;
    FObserver.Log(QStringLiteral("PAUSE ") + point);
    do
        QThread::msleep(FMs > 0 ? ulong(FMs) : 1000);
    while (FMs <= 0);
}

ICycleOperations::TLineSink TPausingOperations::PauseOnFirstLine(const QString& point,
                                                                 const TLineSink& onLine) {
    // Copies of the returned sink share this flag, so the pause comes once per operation, after
    // the first line has been passed on. No line means no pause.
    auto first = std::make_shared<bool>(true);
    return [this, point, onLine, first](const QString& line) {
        if (onLine)
            onLine(line);
        if (std::exchange(*first, false))
            PauseAt(point);
    };
}

bool TPausingOperations::ValidateDataBase(const QString& db) {
    PauseAt(QStringLiteral("validation"));
    return FInner.ValidateDataBase(db);
}

TOnlineValidation TPausingOperations::ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) {
    PauseAt(QStringLiteral("online-validation"));
    return FInner.ValidateDataBaseOnline(db, lockTimeoutSeconds);
}

bool TPausingOperations::BackupDataBase(const QString& db, const QString& backupFile,
                                        const TIBBackupOptions& options, const TLineSink& onLine) {
    return FInner.BackupDataBase(db, backupFile, options,
                                 PauseOnFirstLine(QStringLiteral("backup-running"), onLine));
}

bool TPausingOperations::RestoreDataBase(const QString& db, const QString& backupFile,
                                         const TIBRestoreOptions& options, int pageBuffers, int pageSize,
                                         const TLineSink& onLine) {
    return FInner.RestoreDataBase(db, backupFile, options, pageBuffers, pageSize,
                                  PauseOnFirstLine(QStringLiteral("restore-running"), onLine));
}

// Saves first, so that a process killed during the pause has already recorded the new stage.
void TPausingOperations::SaveJournal(const QString& path, const TCycleJournal& journal) {
    FInner.SaveJournal(path, journal);
    PauseAt(StageName(journal.Stage));
}

void TPausingOperations::StrictDelete(const QString& path) {
    FInner.StrictDelete(path);
    // The slash makes the whole file name count: "/w/SAV.GBK" pauses, "/w/OLDSAV.GBK" does not.
    if (path.endsWith(QLatin1String("/SAV.GBK")))
        PauseAt(QStringLiteral("source-deleted"));
}

std::unique_ptr<IArchiveTask> TPausingOperations::StartArchive(const QStringList& files,
                                                               const QString& archive, quint32 level) {
    return std::make_unique<TPausingTask>(FInner.StartArchive(files, archive, level), *this);
}

TOperationsDecorator PausingDecoratorFromEnvironment() {
    const QString wanted = qEnvironmentVariable("QUILLON_PAUSE_AT");
    if (wanted.isEmpty())
        return {};
    return [wanted](ICycleOperations& inner, ICycleObserver& observer) -> std::unique_ptr<ICycleOperations> {
        return std::make_unique<TPausingOperations>(inner, observer, wanted);
    };
}
