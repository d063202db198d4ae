#include "SingleInstance.h"

#include "Fd.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillon::platform {

namespace {

// The settings file's canonical path; for a file not made yet, its folder's canonical path and its name.
std::string CanonicalPath(const std::string& file) {
    char buf[PATH_MAX];
    if (::realpath(file.c_str(), buf))
        return buf;
    const auto slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (::realpath(dir.c_str(), buf))
        return std::string(buf) + (std::string(buf) == "/" ? "" : "/") + name;
    return file;
}

std::string Hex64(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

bool WritableFolder(const char* dir) {
    return dir && *dir && ::access(dir, W_OK | X_OK) == 0;
}

} // namespace

struct SingleInstanceLock::Impl {
    std::string path;
    detail::Fd fd; // closing it releases the lock
};

// The system's lock folder when this user may write there (root always can, whatever the session), else
// the runtime folder, else /tmp with the user id in the name.
SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& settingsFile)
    : FImpl(std::make_unique<Impl>()) {
    const std::string file = name + "-" + Hex64(CanonicalPath(settingsFile));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (WritableFolder("/run/lock"))
        FImpl->path = "/run/lock/" + file + ".lock";
    else if (WritableFolder(runtime))
        FImpl->path = std::string(runtime) + "/" + file + ".lock";
    else
        FImpl->path = "/tmp/" + file + "-" + std::to_string(::getuid()) + ".lock";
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
