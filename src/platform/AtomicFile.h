#pragma once

#include <string>

namespace quillon::platform {

// Replaces the file at `path` (UTF-8) with `data`. The new content is written beside it under a temporary
// name, flushed to disk, given the old file's mode and owner, and only then renamed over it, so a failed or
// interrupted write leaves the old file whole. Creates the file when it does not exist.
// The temporary copy is created with the old file's permissions (0600 for a new file), never wider. When
// `path` is a symbolic link, its target is replaced and the link stays.
// On failure returns false and sets `error` to the system's reason.
bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error);

// Makes the folder and its missing parents, each new one readable by its owner only (0700, narrowed further
// by a stricter umask); folders already there keep their mode. On failure returns false and sets `error`.
bool MakePrivateFolders(const std::string& path, std::string& error);

// Gives the file at `path` (a symbolic link itself, not what it leads to) the owner and group of `reference`,
// its mode kept. On failure returns false and sets `error`. Where files have no such owner (Windows) there is
// nothing to do.
bool GiveOwnerOf(const std::string& reference, const std::string& path, std::string& error);

// Lets the account that owns `reference` pass through the folder to the files it was given there, without
// listing or changing the folder: the folder keeps its owner and takes that account's group, mode 0710. On
// failure returns false and sets `error`. Where files have no such owner (Windows) there is nothing to do.
bool LetOwnerOfPass(const std::string& reference, const std::string& folder, std::string& error);

} // namespace quillon::platform
