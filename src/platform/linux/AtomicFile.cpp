#include "AtomicFile.h"

#include "Fd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform {

namespace {

using detail::Fd;

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error) {
    static std::atomic<unsigned> counter{0};

    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        error = Reason("stat", path);
        return false;
    }

    const std::string tmp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        error = Reason("open", tmp);
        return false;
    }

    auto fail = [&](const char* what) {
        error = Reason(what, tmp);
        fd.reset();
        ::unlink(tmp.c_str());
        return false;
    };

    if (!WriteAll(fd.get(), data.data(), data.size()))
        return fail("write");
    if (exists) {
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return fail("chmod");
        struct stat mine {};
        if (::fstat(fd.get(), &mine) != 0)
            return fail("stat");
        if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
            return fail("chown");
    }
    if (::fsync(fd.get()) != 0)
        return fail("fsync");
    if (!fd.reset()) {
        error = Reason("close", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = Reason("rename", path);
        ::unlink(tmp.c_str());
        return false;
    }

    // Make the rename itself durable. The new content is already in place, so a folder that cannot be
    // synced (some network file systems refuse) does not undo the write.
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd)
        ::fsync(dfd.get());
    return true;
}

} // namespace quillon::platform
