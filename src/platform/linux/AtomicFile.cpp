#include "AtomicFile.h"

#include "Fd.h"
#include "NoFollow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::platform {

namespace {

using detail::AccountName;
using detail::Fd;
using detail::OpenNoFollow;
using detail::OwnAccount;

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool StatOf(const std::string& path, struct stat& st, std::string& error) {
    if (::stat(path.c_str(), &st) == 0)
        return true;
    error = Reason("stat", path);
    return false;
}

// The account that owns a file: its own group (in a set-group-ID folder the file took the folder's group
// instead) and every group it belongs to.
struct TAccount {
    gid_t Group;
    std::vector<gid_t> Groups;
};

TAccount AccountOf(const struct stat& file) {
    TAccount account{file.st_gid, {file.st_gid}};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(file.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return account;
    account.Group = found->pw_gid;
    int count = 64;
    account.Groups.resize(size_t(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, account.Groups.data(), &count) < 0) {
        account.Groups.resize(size_t(count));
        ::getgrouplist(found->pw_name, found->pw_gid, account.Groups.data(), &count);
    }
    account.Groups.resize(size_t(count));
    return account;
}

// Lets the group `group` pass through the open folder `fd` without listing or changing it.
bool LetPass(int fd, gid_t group, const std::string& folder, std::string& error) {
    if (::fchown(fd, uid_t(-1), group) != 0) {
        error = Reason("chown", folder);
        return false;
    }
    if (::fchmod(fd, S_IRWXU | S_IXGRP) != 0) {
        error = Reason("chmod", folder);
        return false;
    }
    return true;
}

// Writes the entries of the folder that holds `path` to the disk. Best effort: a folder that cannot be
// synced (some network file systems refuse) does not undo what was done in it.
void FlushParent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd)
        ::fsync(dfd.get());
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

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Whether root may follow the link `st` at `path`: made by the program's account or the administrator, in
// a folder no other account may write, where nobody else could have put it or could swap it.
bool TrustedLink(const std::string& path, const struct stat& st, std::string& error) {
    struct stat folder {};
    const std::string dir = FolderOf(path);
    if (!OwnAccount(st.st_uid))
        error = "le lien " + path + " appartient à " + AccountName(st.st_uid) + " : il n'est pas suivi";
    else if (::lstat(dir.c_str(), &folder) != 0)
        error = Reason("stat", dir);
    else if (!OwnAccount(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)))
        error = "le lien " + path +
                " est dans un dossier que d'autres comptes peuvent modifier : il n'est pas suivi";
    else
        return true;
    return false;
}

// The file a symbolic link leads to, followed link by link so that a link to a file not made yet still
// names where it will be; any other path as it is. Empty, with the reason, at a link that is not trusted.
std::string LinkTarget(std::string path, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (!TrustedLink(path, st, error))
            return {};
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

// Whether the folder open at `fd` holds nothing; false, with the reason, when it cannot be read.
bool Empty(int fd, const std::string& folder, bool& empty, std::string& error) {
    DIR* d = ::fdopendir(::dup(fd));
    if (!d) {
        error = Reason("opendir", folder);
        return false;
    }
    empty = true;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    ::closedir(d);
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& link, const std::string& data, std::string& error,
                         LinkRule links) {
    static std::atomic<unsigned> counter{0};

    // A trusted link stays a link: its target is what gets replaced.
    const std::string path = links == LinkRule::FollowTrusted ? LinkTarget(link, error) : link;
    if (path.empty())
        return false;
    struct stat old {};
    const int looked = ::lstat(path.c_str(), &old);
    if (looked != 0 && errno != ENOENT) {
        error = Reason("stat", path);
        return false;
    }
    // Any other link is replaced by the new file, which takes nothing from what it led to.
    const bool exists = looked == 0 && !S_ISLNK(old.st_mode);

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

    // Make the rename itself durable. The new content is already in place.
    FlushParent(path);
    return true;
}

bool ReplaceWithNewFile(const std::string& path, const std::string& data, unsigned mode, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        error = Reason("open", folder);
        return false;
    }
    // Another account writing the folder may have made the name we pick, even as a link: never opened,
    // another one is drawn.
    std::random_device random;
    std::string tmp;
    Fd fd;
    for (int attempt = 0; !fd && attempt < 100; ++attempt) {
        tmp = "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
              "." + std::to_string(random());
        fd = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) {
            error = Reason("open", folder + "/" + tmp);
            return false;
        }
    }
    if (!fd) {
        error = Reason("open", folder + "/" + tmp);
        return false;
    }
    auto fail = [&](const char* what, const std::string& where) {
        error = Reason(what, where);
        fd.reset();
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return false;
    };
    if (!WriteAll(fd.get(), data.data(), data.size()))
        return fail("write", folder + "/" + tmp);
    if (::fchmod(fd.get(), mode_t(mode)) != 0)
        return fail("chmod", folder + "/" + tmp);
    if (::fsync(fd.get()) != 0)
        return fail("fsync", folder + "/" + tmp);
    if (!fd.reset())
        return fail("close", folder + "/" + tmp);
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
        return fail("rename", path);
    ::fsync(dir.get());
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

bool MakeWorkFolder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Reason("mkdir", folder);
        return false;
    }
    // The database server's account writes the folder above: what is checked and changed is the folder
    // opened, never a link it put in its place.
    struct stat st {};
    const Fd fd = OpenNoFollow(folder, true, st, error);
    if (!fd)
        return false;
    const bool foreign = !OwnAccount(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH));
    // Taken first: once it is ours and private, nothing more can be put in it.
    if (!OwnAccount(st.st_uid) && ::fchown(fd.get(), ::geteuid(), gid_t(-1)) != 0) {
        error = Reason("chown", folder);
        return false;
    }
    if ((st.st_mode & 07777) != S_IRWXU && ::fchmod(fd.get(), S_IRWXU) != 0) {
        error = Reason("chmod", folder);
        return false;
    }
    bool empty = true;
    if (foreign && !Empty(fd.get(), folder, empty, error))
        return false;
    if (!empty) {
        error = folder + " " +
                (OwnAccount(st.st_uid) ? std::string("était modifiable par d'autres comptes")
                                       : "appartenait à " + AccountName(st.st_uid)) +
                " et n'est pas vide : il est désormais privé au programme, mais ce qu'il contient peut venir "
                "d'un autre compte";
        return false;
    }
    return true;
}

bool HandOverWorkFiles(const std::string& reference, const std::string& folder,
                       const std::vector<std::string>& items, std::string& error) {
    struct stat ref {};
    if (::lstat(reference.c_str(), &ref) != 0) {
        error = Reason("stat", reference);
        return false;
    }
    // A link in its place would name whichever account it leads to.
    if (!S_ISREG(ref.st_mode)) {
        error = reference + " n'est pas un fichier ordinaire";
        return false;
    }
    struct stat st {};
    const Fd dir = OpenNoFollow(folder, true, st, error);
    if (!dir)
        return false;
    if (!OwnAccount(st.st_uid)) {
        error = "le dossier " + folder + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    for (const std::string& item : items) {
        struct stat it {};
        if (::fstatat(dir.get(), item.c_str(), &it, AT_SYMLINK_NOFOLLOW) != 0) {
            error = Reason("stat", folder + "/" + item);
            return false;
        }
        if (!S_ISREG(it.st_mode)) {
            error = folder + "/" + item + " n'est pas un fichier ordinaire";
            return false;
        }
        if (::fchownat(dir.get(), item.c_str(), ref.st_uid, ref.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            error = Reason("chown", folder + "/" + item);
            return false;
        }
    }
    return LetPass(dir.get(), AccountOf(ref).Group, folder, error);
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
    struct stat ref {};
    if (!StatOf(reference, ref, error))
        return false;
    struct stat st {};
    const Fd fd = OpenNoFollow(folder, true, st, error);
    return fd && LetPass(fd.get(), AccountOf(ref).Group, folder, error);
}

namespace {

// Whether the account `uid` (its groups `groups`) may search the folder `st`.
bool Searchable(const struct stat& st, uid_t uid, const std::vector<gid_t>& groups) {
    if (uid == 0)
        return true;
    if (st.st_uid == uid)
        return st.st_mode & S_IXUSR;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return st.st_mode & S_IXGRP;
    return st.st_mode & S_IXOTH;
}

// The names in the open folder `dirFd`, read through a descriptor of its own that is closed again: a deep
// tree holds one descriptor a level.
bool Names(int dirFd, const std::string& folder, std::vector<std::string>& names, std::string& error) {
    Fd listing(::dup(dirFd));
    DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
    if (!dir) {
        error = Reason("opendir", folder);
        return false;
    }
    listing.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    return true;
}

bool Known(const struct stat& st, const std::vector<FileIdentity>& known) {
    return std::find(known.begin(), known.end(),
                     FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}) != known.end();
}

// What the open folder `dirFd` (of status `holder`) holds that the program or the folder's owner put there.
bool RemoveContents(int dirFd, const struct stat& holder, const std::string& folder,
                    const std::vector<FileIdentity>& known, std::vector<std::string>& foreign,
                    std::string& error) {
    std::vector<std::string> names;
    if (!Names(dirFd, folder, names, error))
        return false;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            error = Reason("stat", path);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            // In a folder handed to another account, only that account's own files are its to lose.
            if (!OwnAccount(holder.st_uid) && st.st_uid != holder.st_uid) {
                foreign.push_back(path);
                continue;
            }
            if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                error = Reason("unlink", path);
                return false;
            }
            continue;
        }
        // Checked on the folder opened, so a link or another folder put in its place since is not entered.
        Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!sub || ::fstat(sub.get(), &opened) != 0) {
            error = Reason("open", path);
            return false;
        }
        if (!Known(opened, known)) {
            foreign.push_back(path);
            continue;
        }
        const size_t before = foreign.size();
        if (!RemoveContents(sub.get(), opened, path, known, foreign, error))
            return false;
        if (foreign.size() == before && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 &&
            errno != ENOENT) {
            error = Reason("rmdir", path);
            return false;
        }
    }
    return true;
}

// Whether no account but the program's may change what the folder holds: a shared folder with the sticky
// bit (as /tmp) lets others remove only their own files.
bool OnlyOwnAccountWrites(const struct stat& st, const std::string& folder, std::string& error) {
    if (!OwnAccount(st.st_uid)) {
        error = folder + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
        error = folder + " est modifiable par d'autres comptes";
        return false;
    }
    return true;
}

} // namespace

bool FolderKeptFromOthers(const std::string& folder, const std::string& reference, std::string& error) {
    struct stat st {};
    if (!StatOf(folder, st, error))
        return false;
    struct stat ref {};
    if (!StatOf(reference, ref, error))
        return false;
    if (!OwnAccount(st.st_uid) && st.st_uid != ref.st_uid) {
        error = folder + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    const bool shared = (st.st_mode & S_ISVTX) && OwnAccount(st.st_uid);
    const bool groupOurs = st.st_gid == ref.st_gid || st.st_gid == ::getegid();
    if (!shared && ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !groupOurs))) {
        error = folder + " est modifiable par d'autres comptes";
        return false;
    }
    return true;
}

bool OpenFolderToOwnerOf(const std::string& reference, const std::string& folder, std::string& error) {
    struct stat st {};
    const Fd fd = OpenNoFollow(folder, true, st, error);
    if (!fd)
        return false;
    if (!OwnAccount(st.st_uid)) {
        error = folder + " appartient à " + AccountName(st.st_uid);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = folder + " est modifiable par d'autres comptes";
        return false;
    }
    struct stat ref {};
    if (!StatOf(reference, ref, error))
        return false;
    const TAccount account = AccountOf(ref);
    // Whoever may rename a folder above could swap this one for a link while root works below it.
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) {
        error = Reason("realpath", folder);
        return false;
    }
    const std::string real = resolved;
    for (size_t end = real.find('/', 1); end != std::string::npos; end = real.find('/', end + 1)) {
        const std::string above = real.substr(0, end);
        struct stat a {};
        if (::lstat(above.c_str(), &a) != 0) {
            error = Reason("stat", above);
            return false;
        }
        if (!OnlyOwnAccountWrites(a, above, error))
            return false;
        if (!Searchable(a, ref.st_uid, account.Groups)) {
            error = "le compte " + AccountName(ref.st_uid) + " ne peut pas traverser " + above;
            return false;
        }
    }
    return Searchable(st, ref.st_uid, account.Groups) || LetPass(fd.get(), account.Group, folder, error);
}

bool RemoveFolderTree(const std::string& folder, const std::vector<FileIdentity>& known,
                      std::vector<std::string>& foreign, std::string& error) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    const Fd fd = OpenNoFollow(folder, true, st, error);
    if (!fd)
        return false;
    if (!Known(st, known)) {
        foreign.push_back(folder);
        return true;
    }
    const size_t before = foreign.size();
    if (!RemoveContents(fd.get(), st, folder, known, foreign, error))
        return false;
    if (foreign.size() != before)
        return true;
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        error = Reason("rmdir", folder);
        return false;
    }
    // On disk before whoever journaled the folder forgets it: a power cut cannot bring it back unnamed.
    FlushParent(folder);
    return true;
}

} // namespace quillon::platform
