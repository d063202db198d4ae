/*
 * Helpers for the steps of a cycle: a bounded wait for a service state and the banner that opens a
 * step.
 */
#include "CycleOperations.h"

#include "TBaseThread.h"

bool WaitForServiceState(ICycleOperations& ops, const QString& service,
                         quillon::platform::ServiceState state) {
    // 50 pauses of 100 ms, so about 5 s plus the queries; the final query sees a change made
    // during the last pause.
    constexpr int polls = 50, pollMs = 100;
    for (int i = 0; i < polls && ops.QueryServiceState(service) != state; ++i)
        ops.Sleep(pollMs);
    return ops.QueryServiceState(service) == state;
}

void StepBanner(ICycleObserver& observer, const QString& title) {
    observer.Log(TBaseThread::StepSeparator);
    observer.StepLabel(title);
    observer.Log(QString());
}
