/*
 * Holds the waits and the step banner that work through ICycleOperations and ICycleObserver alone,
 * so their pauses and clock are those of the implementation given.
 */
#include "CycleOperations.h"

#include "TBaseThread.h"

bool WaitForServiceState(ICycleOperations& ops, const QString& service,
                         quillon::platform::ServiceState state) {
    // Fifty pauses of 100 ms make about 5 seconds, plus the time of the queries. The state is
    // asked once more after the last pause, 51 times at most.
    constexpr int polls = 50, pollMs = 100;
    // Asked once a poll: each question starts the service manager's program.
    for (int i = 0;; ++i) {
        if (ops.QueryServiceState(service) == state)
            return true;
        if (i == polls)
            return false;
        ops.Sleep(pollMs);
    }
}

bool BringDataBaseOnline(ICycleOperations& ops, ICycleObserver& observer, const QString& db) {
    constexpr qint64 retryForMs = 120000;
    constexpr int pauseMs = 5000;
    // The limit is only looked at after a failed try, so at least one is made.
    const QDateTime giveUp = ops.Now().addMSecs(retryForMs);
    while (!ops.SetDataBaseOnline(db, true)) {
        // A server that answers and refuses will refuse again.
        if (ops.ServerReachable() || ops.Now() >= giveUp) {
            observer.Log(QStringLiteral("!! La base est restée en shutdown (hors ligne) : ") + db);
            return false;
        }
        observer.Log(QStringLiteral("Serveur de bases de données injoignable, nouvel essai dans %1 s")
                         .arg(pauseMs / 1000));
        ops.Sleep(pauseMs);
    }
    return true;
}

void StepBanner(ICycleObserver& observer, const QString& title) {
    observer.Log(TBaseThread::StepSeparator);
    observer.StepLabel(title);
    observer.Log(QString());
}
