#include "FileSafety.h"

#include "Fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform {

namespace {

using detail::Fd;

bool Fail(std::string& error, const char* what, const std::string& path) {
    error = std::string(what) + " " + path + " : " + std::strerror(errno);
    return false;
}

bool Sync(const std::string& path, int flags, std::string& error) {
    const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd)
        return Fail(error, "open", path);
    if (::fsync(fd.get()) != 0)
        return Fail(error, "fsync", path);
    return true;
}

} // namespace

bool FlushFile(const std::string& path, std::string& error) {
    // Read-only is enough for fsync, and works on a file the server owns.
    return Sync(path, O_RDONLY, error);
}

bool FlushFolder(const std::string& path, std::string& error) {
    return Sync(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY, error);
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return Fail(error, "rename", from + " -> " + to);
    // A file system without the flag: look first, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return Fail(error, "rename", from + " -> " + to);
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Fail(error, "rename", from + " -> " + to);
    return true;
}

bool MakeOwnerOnly(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(error, "stat", path);
    const mode_t mode = S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    if (::chmod(path.c_str(), mode) != 0)
        return Fail(error, "chmod", path);
    return true;
}

bool CopyOwnerAndMode(const std::string& from, const std::string& to, bool& ownerKept, std::string& error) {
    ownerKept = false;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        return Fail(error, "stat", from);
    // The owner first: changing it may clear the set-id bits the mode then gives back.
    ownerKept = ::chown(to.c_str(), st.st_uid, st.st_gid) == 0;
    if (!ownerKept && errno != EPERM)
        return Fail(error, "chown", to);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return Fail(error, "chmod", to);
    return true;
}

bool ReadableByOthers(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace quillon::platform
