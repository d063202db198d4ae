#pragma once

#include "Fd.h"
#include "NoFollow.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform::detail {

// A file's canonical path; for a file not made yet, its folder's canonical path and its name.
inline std::string CanonicalPath(const std::string& file) {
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

inline std::string Hex64(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// The lock file `name`-<hash of the file's canonical path> in `folder`.
inline std::string LockFilePath(const std::string& folder, const std::string& name, const std::string& file) {
    return folder + (folder.ends_with('/') ? "" : "/") + name + "-" + Hex64(CanonicalPath(file)) + ".lock";
}

// Opens (making them if needed, private) the lock file at `path` and its folder. A lock another account
// could make or hold would let it keep every run away, so the folder must be the program's account's, no
// link, closed to others, and the file that account's plain private file; anything else is refused with
// the reason in `error`, naming the file.
inline Fd OpenLockFile(const std::string& path, std::string& error) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const auto refuse = [&](const std::string& why) {
        error = "verrou " + path + " : " + why;
        return Fd();
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse("impossible de créer le dossier " + folder + " (" + std::strerror(errno) + ")");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir && (errno == ELOOP || errno == ENOTDIR))
        return refuse(folder + " n'est pas un dossier (ou est un lien symbolique)");
    if (!dir || ::fstat(dir.get(), &st) != 0)
        return refuse("dossier " + folder + " inaccessible (" + std::strerror(errno) + ")");
    if (st.st_uid != ::geteuid())
        return refuse("le dossier " + folder + " appartient à " + AccountName(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse("d'autres comptes peuvent écrire dans le dossier " + folder);
    Fd fd(::openat(dir.get(), path.substr(slash + 1).c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd)
        return refuse(errno == ELOOP ? std::string("c'est un lien symbolique") : std::strerror(errno));
    if (::fstat(fd.get(), &st) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return refuse("ce n'est pas un fichier ordinaire");
    if (st.st_uid != ::geteuid())
        return refuse("il appartient à " + AccountName(st.st_uid));
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return refuse(std::string("d'autres comptes y ont des droits (mode ") + mode + ")");
    }
    if (st.st_nlink != 1)
        return refuse("il porte aussi un autre nom (lien physique)");
    return fd;
}

} // namespace quillon::platform::detail
