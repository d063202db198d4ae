#pragma once

#include <memory>
#include <string>

namespace quillon::platform {

// One instance per logon: held from a successful Acquire until the object is destroyed.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another holder has it (or it cannot be made).
    bool Acquire();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace quillon::platform
