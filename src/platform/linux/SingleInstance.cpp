#include "SingleInstance.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::string path;
    int fd = -1;
};

// One lock file per logon: in the user's runtime folder, else in /tmp with the user id in its name.
SingleInstanceLock::SingleInstanceLock(const std::string& name) : FImpl(std::make_unique<Impl>()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        FImpl->path = std::string(runtime) + "/" + name + ".lock";
    else
        FImpl->path = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

SingleInstanceLock::~SingleInstanceLock() {
    if (FImpl->fd >= 0)
        ::close(FImpl->fd); // releases the lock
}

bool SingleInstanceLock::Acquire() {
    if (FImpl->fd >= 0)
        return true;
    const int fd = ::open(FImpl->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FImpl->fd = fd;
    return true;
}

} // namespace quillon::platform
