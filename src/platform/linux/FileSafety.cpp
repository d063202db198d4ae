#include "FileSafety.h"

#include "Fd.h"
#include "NoFollow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform {

namespace {

using detail::AccountName;
using detail::Fd;
using detail::OpenNoFollow;
using detail::OwnAccount;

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

// A regular file at `path` itself, a link not followed; false with the reason otherwise.
bool LookAtRegular(const std::string& path, struct stat& st, std::string& error) {
    if (::lstat(path.c_str(), &st) != 0)
        return Fail(error, "stat", path);
    if (S_ISREG(st.st_mode))
        return true;
    error = path + (S_ISLNK(st.st_mode) ? " est un lien symbolique" : " n'est pas un fichier ordinaire");
    return false;
}

// Another name of the same file would be changed with it.
bool OneName(const std::string& path, const struct stat& st, std::string& error) {
    if (st.st_nlink == 1)
        return true;
    error = path + " a d'autres noms (liens physiques)";
    return false;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

} // namespace

bool FlushFile(const std::string& path, std::string& error) {
    // Read-only is enough for fsync, and works on a file the server owns. Not blocking: a pipe another
    // account put in a work file's place must not hold the program.
    return Sync(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, error);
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
    if (::lstat(path.c_str(), &st) != 0)
        return Fail(error, "stat", path);
    // Work files lie where the database server's account may rename others into their place.
    const Fd fd = OpenNoFollow(path, S_ISDIR(st.st_mode), st, error);
    if (!fd)
        return false;
    const mode_t mode = S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    if (::fchmod(fd.get(), mode) != 0)
        return Fail(error, "chmod", path);
    return true;
}

bool CopyOwnerAndMode(const std::string& from, const std::string& to, bool& ownerKept, std::string& error) {
    ownerKept = false;
    struct stat st {};
    if (!LookAtRegular(from, st, error))
        return false;
    // Through the descriptor: the database server's account may rename a link to another file into `to`.
    struct stat mine {};
    const Fd fd = OpenNoFollow(to, false, mine, error);
    if (!fd || !OneName(to, mine, error))
        return false;
    // The owner first: changing it may clear the set-id bits the mode then gives back.
    ownerKept = ::fchown(fd.get(), st.st_uid, st.st_gid) == 0;
    if (!ownerKept && errno != EPERM)
        return Fail(error, "chown", to);
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0)
        return Fail(error, "chmod", to);
    return true;
}

bool RegularFileIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    struct stat st {};
    if (!LookAtRegular(path, st, error))
        return false;
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

bool PlainFileIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    struct stat st {};
    if (!LookAtRegular(path, st, error) || !OneName(path, st, error))
        return false;
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

bool LinkPlainFile(const std::string& target, const std::string& link, std::string& error) {
    struct stat st {};
    const Fd fd = OpenNoFollow(target, false, st, error);
    if (!fd)
        return false;
    // The open file itself gets the name: a link through its descriptor, followed to the file it stands for.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return Fail(error, "link", target + " -> " + link);
    return true;
}

bool FolderIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    struct stat st {};
    if (!OpenNoFollow(path, true, st, error))
        return false;
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

bool LinkTrusted(const std::string& path, std::string& owner) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || OwnAccount(st.st_uid))
        return true;
    owner = AccountName(st.st_uid);
    return false;
}

bool ReadableByOthers(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool ReadPrivateFile(const std::string& path, std::string& contents, std::string& why) {
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The file is opened in the folder that is checked, and checked as opened: nothing renamed in between
    // is read in its place.
    struct stat st {};
    const Fd folder = OpenNoFollow(dir, true, st, why);
    if (!folder) {
        why = "dossier " + why;
        return false;
    }
    if (!OwnAccount(st.st_uid)) {
        why = "le dossier " + dir + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "le dossier " + dir + " est modifiable par d'autres comptes (droits " + Mode(st.st_mode) + ")";
        return false;
    }
    // Looked at first: a pipe or a device is never even opened.
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = path + " : " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + (S_ISLNK(st.st_mode) ? " est un lien symbolique" : " n'est pas un fichier");
        return false;
    }
    const Fd fd(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        why = path + (errno == ELOOP ? std::string(" est un lien symbolique")
                                     : " : " + std::string(std::strerror(errno)));
        return false;
    }
    if (::fstat(fd.get(), &st) != 0) {
        why = path + " : " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " n'est pas un fichier";
        return false;
    }
    if (!OwnAccount(st.st_uid)) {
        why = path + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        why = path + " n'est pas privé à son propriétaire (droits " + Mode(st.st_mode) + ")";
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = path + " : " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        contents.append(buffer, size_t(n));
    }
}

} // namespace quillon::platform
