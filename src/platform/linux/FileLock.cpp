/*
 * Keeps writers of one file apart through an flock on a lock file, whose path is set at
 * construction and which is opened only on acquiring. The lock lasts as long as the descriptor
 * held in Impl, so destroying the object releases it.
 */
#include "FileLock.h"

#include "Fd.h"
#include "LockPath.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/file.h>
#include <thread>

namespace quillon::platform {

struct FileWriteLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

FileWriteLock::FileWriteLock(const std::string& file, const std::string& folder)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->path = detail::LockFilePath(folder, "quillon-write", file);
}

FileWriteLock::~FileWriteLock() = default;

bool FileWriteLock::Acquire(std::string& error) {
    // A second flock through a new descriptor would conflict with our own, so a repeated call
    // stops here.
    if (FImpl->fd)
        return true;
    detail::Fd fd = detail::OpenLockFile(FImpl->path, error);
    if (!fd)
        return false;
    // Bounded: a lock file that someone else holds must not freeze the program for the night.
    const auto deadline = std::chrono::steady_clock::now() + WaitBound;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "verrou " + FImpl->path + " : " + std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "verrou " + FImpl->path + " tenu par un autre programme";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Kept only once locked: a failed attempt closes its descriptor and can be repeated.
    FImpl->fd = std::move(fd);
    return true;
}

} // namespace quillon::platform
