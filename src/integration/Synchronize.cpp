/*
 * Hands a function over to the thread that owns the application object.
 */
#include "Synchronize.h"

#include <QCoreApplication>
#include <QThread>

void Synchronize(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    // Blocking on a call queued to its own thread would deadlock.
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}
