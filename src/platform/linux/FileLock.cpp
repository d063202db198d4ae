#include "FileLock.h"

#include "Fd.h"
#include "LockPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace quillon::platform {

struct FileWriteLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

FileWriteLock::FileWriteLock(const std::string& file) : FImpl(std::make_unique<Impl>()) {
    FImpl->path = detail::LockFilePath("quillon-write", file);
}

FileWriteLock::~FileWriteLock() = default;

bool FileWriteLock::Acquire(std::string& error) {
    if (FImpl->fd)
        return true;
    detail::Fd fd(::open(FImpl->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        error = "open " + FImpl->path + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        error = "flock " + FImpl->path + ": " + std::strerror(errno);
        return false;
    }
    FImpl->fd = std::move(fd);
    return true;
}

} // namespace quillon::platform
