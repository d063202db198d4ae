#pragma once

#include "FileSafety.h"

#include <string>
#include <vector>

namespace quillon::platform {

// What ReplaceFileContents does with a symbolic link at `path`.
enum class LinkRule {
    Replace, // the link is replaced by the new file; what it leads to is never touched
    // The link stays and its target is replaced, when the link is one the administrator (or this program's
    // account) made in a folder that no other account may write, hop after hop; any other link is refused.
    // For the settings file, which administrators link to where they keep their files.
    FollowTrusted,
};

// Replaces the file at `path` (UTF-8) with `data`. The new content is written beside it under a temporary
// name, flushed to disk, given the old file's mode and owner, and only then renamed over it, so a failed or
// interrupted write leaves the old file whole. Creates the file when it does not exist.
// The temporary copy is created with the old file's permissions (0600 for a new file), never wider. A
// symbolic link at `path` is handled by `links`.
// On failure returns false and sets `error` to the system's reason.
bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error,
                         LinkRule links = LinkRule::Replace);

// Puts a new file of the program's account at `path` (UTF-8) holding `data`, with the permissions `mode`
// (given on the new file itself, whatever the umask), in one step and never following a link: for a folder
// that another account may write. The folder is opened once; the new content is written under a fresh
// temporary name made there, flushed, and renamed over `path` inside that same folder. Whatever was at
// `path` (a symbolic link, another account's file) is replaced, never followed nor copied from. The mode
// is not applied on Windows, where the new file takes the folder's access list. On failure returns false
// and sets `error`.
bool ReplaceWithNewFile(const std::string& path, const std::string& data, unsigned mode, std::string& error);

// Makes the folder and its missing parents, each new one readable by its owner only (0700, narrowed further
// by a stricter umask); folders already there keep their mode. On failure returns false and sets `error`.
bool MakePrivateFolders(const std::string& path, std::string& error);

// Makes `folder` (its parent must exist) a work folder that the program's account alone may change, private
// to it (0700): made when missing. A folder of another account, or one that others may write, is taken
// back, and kept only when it holds nothing: what it holds may have been put there by another account.
// Refused, with the reason in `error`, when it is a symbolic link (nor, on Windows, a reparse point) or not
// a folder, or when a folder taken back was not empty (it then stays the program's, private).
bool MakeWorkFolder(const std::string& folder, std::string& error);

// Hands the files `items` of the work folder `folder` to the account that owns `reference`, and lets that
// account pass through the folder to them without listing or changing it: the folder keeps its owner and
// takes that account's group, mode 0710. Nothing is followed: `reference` and the items must be regular
// files, the folder a folder of the program's own account, and the items are changed in the folder that
// was checked, whatever is renamed in its place meanwhile. On failure returns false and sets `error`.
// Where files have no such owner (Windows) only the folder is checked.
bool HandOverWorkFiles(const std::string& reference, const std::string& folder,
                       const std::vector<std::string>& items, std::string& error);

// Gives the file at `path` (a symbolic link itself, not what it leads to) the owner and group of `reference`,
// its mode kept. On failure returns false and sets `error`. Where files have no such owner (Windows) there is
// nothing to do.
bool GiveOwnerOf(const std::string& reference, const std::string& path, std::string& error);

// Lets the account that owns `reference` pass through the folder to the files it was given there, without
// listing or changing the folder: the folder keeps its owner and takes that account's group, mode 0710. On
// failure returns false and sets `error`. Where files have no such owner (Windows) there is nothing to do.
bool LetOwnerOfPass(const std::string& reference, const std::string& folder, std::string& error);

// Readies `folder`, the program's own, for the account that owns `reference` to pass through on its way to
// files given to it below: refused when `folder` is a symbolic link, another account's, or writable by
// others (another account could put a link where the program removes). When that account cannot pass
// through it, it is let through as by LetOwnerOfPass; a folder above it that stops that account is named in
// `error`, never changed. Where files have no such owner (Windows) only the folder is checked.
bool OpenFolderToOwnerOf(const std::string& reference, const std::string& folder, std::string& error);

// Whether only the program's account and the account that owns `reference` can change what `folder` holds:
// the folder belongs to one of them, its group (when it may write) is one of theirs, and other accounts may
// write it only when it is the program's own with the sticky bit (as /tmp), where each removes only its own
// files. Whoever else could write it could put a file of its own where the program hands its files over.
// False, with the reason in `error`, otherwise. Where files have no such owner (Windows) it is true.
bool FolderKeptFromOthers(const std::string& folder, const std::string& reference, std::string& error);

// Removes `folder` and what it holds, as it is: a symbolic link inside is removed, never what it leads to,
// and what is removed is what was opened, whatever another account renames in its place meanwhile. Only the
// folders whose identity is in `known` (`folder`'s own among them) are entered; in them, what belongs to
// the folder's owner goes, and in the program's own folders everything but a folder goes. Anything else (a
// folder not made by the program, whoever's it is; another account's file in a folder handed to an
// account) is left where it is and its path added to `foreign`, and the folders that hold it stay. A
// missing folder is not an error; a link in its place is refused. The removal is flushed to disk (the
// parent folder's entries) before it returns. On failure returns false and sets `error`.
bool RemoveFolderTree(const std::string& folder, const std::vector<FileIdentity>& known,
                      std::vector<std::string>& foreign, std::string& error);

} // namespace quillon::platform
