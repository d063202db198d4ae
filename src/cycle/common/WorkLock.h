#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon::platform {
class SingleInstanceLock;
}

// One piece of work at a time on a database, whatever process does it: the night's cycle, RESTORE and the
// restore points (POINT runs beside an unattended run that waits for its evening) take it for the time they
// work on the database. Kept in the settings file's lock folder, which no other account may write.
// How long the night or RESTORE waits for a restore point of the database to end.
constexpr std::chrono::seconds WorkLockWait{2 * 3600};

class TWorkLock {
public:
    TWorkLock(const QString& lockFolder, const QString& database);
    ~TWorkLock();
    TWorkLock(const TWorkLock&) = delete;
    TWorkLock& operator=(const TWorkLock&) = delete;

    enum class TResult {
        Taken,
        Busy,   // another piece of work holds it
        Failed, // it cannot be had for another reason, given
    };
    // At once; `error` says why when it fails.
    TResult Take(QString& error);
    // While another holds it, tries again every second for `bound` at most, `waiting` told once that it
    // waits.
    TResult Wait(std::chrono::seconds bound, const std::function<void()>& waiting, QString& error);

private:
    std::unique_ptr<quillon::platform::SingleInstanceLock> FLock;
};
