/*
 * Gives one database one lock, named from its path, and either tries it once or retries until a
 * time limit. Take turns the platform's answer into a result, and Wait repeats Take for as long as
 * that is Busy.
 */
#include "WorkLock.h"

#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>

TWorkLock::TWorkLock(const QString& lockFolder, const QString& database) {
    // Named after the database on every system: on Windows the name is all the lock has.
    const QString d = QDir::cleanPath(QDir::current().absoluteFilePath(database));
    // cleanPath has already folded the spelling, so `/a/../b.ib` and `/b.ib` share one lock.
    // Sixteen hex digits of the digest keep path separators out of the name.
    const QByteArray digest = QCryptographicHash::hash(d.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    FLock = std::make_unique<quillon::platform::SingleInstanceLock>(
        "quillon-base-" + digest.toStdString(), QFile::encodeName(d).toStdString(),
        QFile::encodeName(lockFolder).toStdString());
}

TWorkLock::~TWorkLock() = default;

TWorkLock::TResult TWorkLock::Take(QString& error) {
    std::string why;
    switch (FLock->Acquire(why)) {
    case quillon::platform::SingleInstanceLock::Result::Acquired:
        return TResult::Taken;
    case quillon::platform::SingleInstanceLock::Result::Busy:
        return TResult::Busy;
    case quillon::platform::SingleInstanceLock::Result::Failed:
        break;
    }
    error = QString::fromLocal8Bit(why.c_str());
    return TResult::Failed;
}

TWorkLock::TResult TWorkLock::Wait(std::chrono::seconds bound, const std::function<void()>& waiting,
                                   QString& error) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (bool told = false;; told = true) {
        const TResult r = Take(error);
        // The time is tested after an attempt, so a bound of 0 still tries once. Failed returns at
        // once, without retrying.
        if (r != TResult::Busy || std::chrono::steady_clock::now() >= until)
            return r;
        if (!told && waiting)
            waiting();
        QThread::sleep(1);
    }
}
