#include "SingleInstance.h"

#include "Fd.h"
#include "LockPath.h"

#include <fcntl.h>
#include <sys/file.h>

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

// Keyed on the settings file's canonical path, in the folder that LockFilePath chooses.
SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& settingsFile)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->path = detail::LockFilePath(name, settingsFile);
}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::Acquire() {
    if (FImpl->fd)
        return true;
    detail::Fd fd(::open(FImpl->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    FImpl->fd = std::move(fd);
    return true;
}

std::string SingleInstanceLock::Where() const {
    return FImpl->path;
}

} // namespace quillon::platform
