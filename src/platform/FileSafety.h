#pragma once

#include <cstdint>
#include <string>

namespace quillon::platform {

// What makes a file change survive a power cut, and keeps files private. Paths are UTF-8. On failure the
// functions return false and set `error` to the system's reason.

// Writes the file's data and size to the disk. A symbolic link in the file's place is not followed.
bool FlushFile(const std::string& path, std::string& error);
// Writes the folder's entries (names made, renamed or removed) to the disk; nothing to do where the file
// system records them with the file.
bool FlushFolder(const std::string& path, std::string& error);
// The system's rename, never a copy: fails when `to` exists or lies on another file system.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error);
// Readable and writable by its owner alone (a folder: also searchable); the owner stays. Only a file or a
// folder: a symbolic link in its place is refused, never followed.
bool MakeOwnerOnly(const std::string& path, std::string& error);
// Gives `to` the owner, group and permissions of `from`. `ownerKept` tells whether the owner and group could
// be given (only an administrator may); the permissions are given either way. Both must be regular files
// and `to` a plain one (see PlainFileIdentity): nothing is followed, and what is changed is the file that
// was looked at, whatever is renamed in its place meanwhile.
bool CopyOwnerAndMode(const std::string& from, const std::string& to, bool& ownerKept, std::string& error);

// What tells one file from every other on the machine.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file at `path`, never a symbolic link (nor, on Windows, a reparse point)
// followed. False, with the reason in `error`, for anything else.
bool RegularFileIdentity(const std::string& path, FileIdentity& identity, std::string& error);
// The identity of the plain file at `path`: a regular file (as above) known by that one name.
bool PlainFileIdentity(const std::string& path, FileIdentity& identity, std::string& error);
// A second name `link` for the regular file at `target`, never a symbolic link (nor, on Windows, a reparse
// point) followed: what gets the name is the very file that was looked at, whatever another account renames
// into `target` meanwhile. False, with the reason in `error`, otherwise and when the file system refuses.
bool LinkPlainFile(const std::string& target, const std::string& link, std::string& error);
// The identity of the folder at `path`, never a symbolic link (nor, on Windows, a reparse point) followed.
// False, with the reason in `error`, for anything else.
bool FolderIdentity(const std::string& path, FileIdentity& identity, std::string& error);
// Whether root may follow the symbolic link at `path`: one made by the administrator or by this program's
// account; another account could point it at any file, which root would then rename and give away. False,
// with the link's owner in `owner`, for any other link; true for what is not a link.
bool LinkTrusted(const std::string& path, std::string& owner);
// Whether users other than the file's owner may read it.
bool ReadableByOthers(const std::string& path);
// Reads into `contents` the file at `path` when only this program's account (or the administrator's) can
// have written it: a regular file of that owner, never followed if it is a link, that no other account may
// read or write, in a folder of that owner (no link either) that no other account may write. The folders
// above are not looked at: whoever writes one may rename this folder away, never make one of its owner's.
// What is read is the file that was checked, through one descriptor, whatever is renamed into `path`
// meanwhile. False, with the reason in `why`, otherwise.
bool ReadPrivateFile(const std::string& path, std::string& contents, std::string& why);

} // namespace quillon::platform
