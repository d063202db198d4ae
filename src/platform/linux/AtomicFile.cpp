#include "AtomicFile.h"

#include "Fd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The file a symbolic link leads to, followed link by link so that a link to a file not made yet still
// names where it will be; any other path as it is.
std::string LinkTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0)
            return path;
        target.resize(static_cast<size_t>(n));
        if (target[0] != '/') {
            const auto slash = path.find_last_of('/');
            if (slash != std::string::npos)
                target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    return path;
}

} // namespace

bool ReplaceFileContents(const std::string& link, const std::string& data, std::string& error) {
    static std::atomic<unsigned> counter{0};

    // A link stays a link: its target is what gets replaced.
    const std::string path = LinkTarget(link);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        error = Reason("stat", path);
        return false;
    }

    const std::string tmp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    // Never readable beyond the target's mode, not even while being written; a new file is private.
    const mode_t mode = exists ? (old.st_mode & 0777) : 0600;
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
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

bool MakePrivateFolders(const std::string& path, std::string& error) {
    if (path.empty())
        return true;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = end == std::string::npos ? path : path.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Reason("mkdir", part);
            return false;
        }
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        error = Reason("mkdir", path);
        return false;
    }
    return true;
}

bool GiveOwnerOf(const std::string& reference, const std::string& path, std::string& error) {
    struct stat st {};
    // A link put in its place is not followed: root would hand whatever it names to another account.
    if (::stat(reference.c_str(), &st) != 0 || ::lchown(path.c_str(), st.st_uid, st.st_gid) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool LetOwnerOfPass(const std::string& reference, const std::string& folder, std::string& error) {
    struct stat st {};
    if (::stat(reference.c_str(), &st) != 0) {
        error = Reason("stat", reference);
        return false;
    }
    // The account's own group: in a set-group-ID folder the reference took the folder's group instead.
    gid_t group = st.st_gid;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        group = found->pw_gid;
    if (::chown(folder.c_str(), uid_t(-1), group) != 0) {
        error = Reason("chown", folder);
        return false;
    }
    if (::chmod(folder.c_str(), S_IRWXU | S_IXGRP) != 0) {
        error = Reason("chmod", folder);
        return false;
    }
    return true;
}

} // namespace quillon::platform
