#pragma once

#include <string>

namespace quillon::platform {

// What makes a file change survive a power cut, and keeps files private. Paths are UTF-8. On failure the
// functions return false and set `error` to the system's reason.

// Writes the file's data and size to the disk.
bool FlushFile(const std::string& path, std::string& error);
// Writes the folder's entries (names made, renamed or removed) to the disk; nothing to do where the file
// system records them with the file.
bool FlushFolder(const std::string& path, std::string& error);
// The system's rename, never a copy: fails when `to` exists or lies on another file system.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error);
// Readable and writable by its owner alone (a folder: also searchable); the owner stays.
bool MakeOwnerOnly(const std::string& path, std::string& error);
// Gives `to` the owner, group and permissions of `from`. `ownerKept` tells whether the owner and group could
// be given (only an administrator may); the permissions are given either way.
bool CopyOwnerAndMode(const std::string& from, const std::string& to, bool& ownerKept, std::string& error);
// Whether users other than the file's owner may read it.
bool ReadableByOthers(const std::string& path);
// Whether no account but this program's own (or the administrator's) can change or replace the file at
// `path`: the file itself, never followed if it is a link, and every folder above it up to the root, as
// the system resolves them. A folder others may write counts only when its sticky bit keeps them from
// renaming what is not theirs. False, with the reason in `why`, otherwise.
bool WritableOnlyByProgram(const std::string& path, std::string& why);

} // namespace quillon::platform
