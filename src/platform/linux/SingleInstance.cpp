#include "SingleInstance.h"

#include "Fd.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

// One lock file per logon: in the user's runtime folder, else in /tmp with the user id in its name.
SingleInstanceLock::SingleInstanceLock(const std::string& name) : FImpl(std::make_unique<Impl>()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        FImpl->path = std::string(runtime) + "/" + name + ".lock";
    else
        FImpl->path = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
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

} // namespace quillon::platform
