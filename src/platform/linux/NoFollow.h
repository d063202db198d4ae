#pragma once

#include "Fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform::detail {

// The name of the account `uid`, or its number.
inline std::string AccountName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The program's own account, or the administrator's.
inline bool OwnAccount(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Opens the regular file (`folder` false) or the folder at `path` itself, never what a symbolic link there
// leads to, and fills `st` from what was opened: changes made through the descriptor reach what was
// checked, whatever another account renames into the path meanwhile. Invalid, with the reason in `error`,
// for anything else (a link, a pipe, a device...).
inline Fd OpenNoFollow(const std::string& path, bool folder, struct stat& st, std::string& error) {
    const auto refuse = [&](const mode_t mode) {
        error = path + (S_ISLNK(mode) ? " est un lien symbolique"
                        : folder      ? " n'est pas un dossier"
                                      : " n'est pas un fichier ordinaire");
        return Fd();
    };
    const auto wanted = [folder](const mode_t mode) { return folder ? S_ISDIR(mode) : S_ISREG(mode); };
    // Looked at first: a pipe or a device is never even opened.
    if (::lstat(path.c_str(), &st) == 0 && !wanted(st.st_mode))
        return refuse(st.st_mode);
    const int flags = folder ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY;
    Fd fd(::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Replaced since it was looked at.
        if (errno == ELOOP || errno == ENOTDIR)
            return refuse(errno == ELOOP ? S_IFLNK : 0);
        error = path + " : " + std::strerror(errno);
        return fd;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = path + " : " + std::strerror(errno);
        return Fd();
    }
    if (!wanted(st.st_mode))
        return refuse(st.st_mode);
    return fd;
}

} // namespace quillon::platform::detail
