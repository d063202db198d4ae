#pragma once

#include <memory>
#include <string>

namespace quillon::platform {

// One instance per settings file: held from a successful Acquire until the object is destroyed.
// On Linux the lock is keyed on the canonical path of `settingsFile`, whatever the session (a timer's run
// and an SSH session meet on it); on Windows the named mutex holds within one logon.
class SingleInstanceLock {
public:
    SingleInstanceLock(const std::string& name, const std::string& settingsFile);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another holder has it (or it cannot be made).
    bool Acquire();
    // Where the lock lives (a file on Linux, the mutex name on Windows).
    std::string Where() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace quillon::platform
