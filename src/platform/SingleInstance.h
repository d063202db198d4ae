#pragma once

#include <memory>
#include <string>

namespace quillon::platform {

// One instance per settings file: held from a successful Acquire until the object is destroyed.
// On Linux the lock is a file in `folder`, keyed on the canonical path of `settingsFile`, whatever the
// session (a timer's run and an SSH session meet on it): `folder` must be one that only the program's
// account may write, or another account could hold the lock and keep every run away. On Windows the named
// mutex holds within one logon and `folder` is not used.
class SingleInstanceLock {
public:
    SingleInstanceLock(const std::string& name, const std::string& settingsFile, const std::string& folder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result {
        Acquired,
        Busy,   // another instance holds it
        Failed, // it cannot be had for another reason, given in `error` with the lock's place
    };
    Result Acquire(std::string& error);
    // Where the lock lives (a file on Linux, the mutex name on Windows).
    std::string Where() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace quillon::platform
