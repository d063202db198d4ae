/*
 * Holds an exclusive flock on a file whose path is computed once, at construction. The descriptor
 * kept in Impl carries the lock, so it lasts until the object is destroyed.
 */
#include "SingleInstance.h"

#include "Fd.h"
#include "LockPath.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& settingsFile,
                                       const std::string& folder)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->path = detail::LockFilePath(folder, name, settingsFile);
}

SingleInstanceLock::~SingleInstanceLock() = default;

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string& error) {
    if (FImpl->fd)
        return Result::Acquired;
    detail::Fd fd = detail::OpenLockFile(FImpl->path, error);
    if (!fd)
        return Result::Failed;
    // LOCK_NB returns at once instead of waiting; EWOULDBLOCK then means another open of the same
    // file holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Result::Busy;
        error = "verrou " + FImpl->path + " : " + std::strerror(errno);
        return Result::Failed;
    }
    // Stored only once the lock is won: on Busy or Failed the local descriptor closes and Acquire
    // can be tried again.
    FImpl->fd = std::move(fd);
    return Result::Acquired;
}

std::string SingleInstanceLock::Where() const {
    return FImpl->path;
}

} // namespace quillon::platform
