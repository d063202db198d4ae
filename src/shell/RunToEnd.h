#pragma once

#include "ConsoleLine.h"
#include "CycleOperations.h"
#include "TBaseThread.h"
#include "TStdStream.h"

#include "ProcessSignals.h"

#include <QEventLoop>

#include <functional>

// Runs a worker of class T given `work` to its end under an event loop of its own, its lines for a person on
// standard output; `ended` hears of it before its log is named. Returns its result code.
template <class T, class Work>
inline int RunToEnd(TStdStream* pump, const QString& fileLog, Work work,
                    const TOperationsDecorator& operations, const QString& what,
                    const std::function<void(const T&)>& ended) {
    QEventLoop loop;
    int exitCode = 1;
    T* thread = TBaseThread::Create<T>(
        [&](TBaseThread* t) {
            const auto* worker = static_cast<T*>(t);
            exitCode = worker->ReturnValue();
            ended(*worker);
            SayLine(QStringLiteral("Journal : ") + worker->FileLog());
            loop.quit();
        },
        pump, fileLog, std::move(work), nullptr, nullptr, true);
    thread->SetOperationsDecorator(operations);
    thread->SetSay([](const QString& line) { SayLine(line); });
    // SIGTERM, SIGINT (Ctrl+C) or SIGHUP (a closed terminal) must not cut a swap short: the work finishes, or
    // rolls back. Windows ends a process whose console is closed a few seconds after asking, whatever it
    // answers: the journal is then left for RECOVER.
    quillon::platform::OnTerminationRequest([what] {
        SayLine(QStringLiteral("Quillon : arrêt demandé, %1 en cours va d'abord à son terme.").arg(what));
    });
    thread->start();
    loop.exec();
    return exitCode;
}
