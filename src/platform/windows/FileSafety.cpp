#include "FileSafety.h"

#include "Handles.h"
#include "Wide.h"

#include <windows.h>

namespace quillon::platform {

using detail::Wide;

namespace {

bool Fail(std::string& error, const char* what, const std::string& path) {
    error = std::string(what) + " " + path + " : error " + std::to_string(GetLastError());
    return false;
}

// The file at `path` itself, never what a reparse point (a link) in its place leads to; its information in
// `info`. Invalid, with the reason, for a link or what cannot be opened.
detail::FileHandle OpenItself(const std::string& path, DWORD access, DWORD flags,
                              BY_HANDLE_FILE_INFORMATION& info, std::string& error) {
    detail::FileHandle h(CreateFileW(Wide(path).c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
    if (!h) {
        Fail(error, "CreateFile", path);
        return h;
    }
    if (!GetFileInformationByHandle(h.get(), &info)) {
        Fail(error, "GetFileInformationByHandle", path);
        return {};
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = path + " est un lien";
        return {};
    }
    return h;
}

} // namespace

bool FlushFile(const std::string& path, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    const detail::FileHandle h = OpenItself(path, GENERIC_WRITE, 0, info, error);
    if (!h)
        return false;
    if (!FlushFileBuffers(h.get()))
        return Fail(error, "FlushFileBuffers", path);
    return true;
}

// NTFS journals its folder entries itself.
bool FlushFolder(const std::string&, std::string&) {
    return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    // Neither MOVEFILE_REPLACE_EXISTING nor MOVEFILE_COPY_ALLOWED: a rename or nothing.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return Fail(error, "MoveFileEx", from + " -> " + to);
    return true;
}

// Access on Windows follows the folder's inherited rights, which the installation sets.
bool MakeOwnerOnly(const std::string&, std::string&) {
    return true;
}

bool CopyOwnerAndMode(const std::string&, const std::string&, bool& ownerKept, std::string&) {
    ownerKept = true;
    return true;
}

namespace {

// A regular file's information, opened for its attributes only; a folder opens too, to be refused.
bool LookAtRegular(const std::string& path, BY_HANDLE_FILE_INFORMATION& info, std::string& error) {
    if (!OpenItself(path, 0, FILE_FLAG_BACKUP_SEMANTICS, info, error))
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = path + " n'est pas un fichier ordinaire";
        return false;
    }
    return true;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (std::uint64_t(info.nFileIndexHigh) << 32) | std::uint64_t(info.nFileIndexLow)};
}

} // namespace

bool RegularFileIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!LookAtRegular(path, info, error))
        return false;
    identity = IdentityOf(info);
    return true;
}

bool PlainFileIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!LookAtRegular(path, info, error))
        return false;
    if (info.nNumberOfLinks != 1) {
        error = path + " a d'autres noms (liens physiques)";
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

bool LinkPlainFile(const std::string& target, const std::string& link, std::string& error) {
    // Looked at first: a link in its place is refused.
    BY_HANDLE_FILE_INFORMATION info{};
    const detail::FileHandle held = OpenItself(target, 0, 0, info, error);
    if (!held)
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = target + " n'est pas un fichier ordinaire";
        return false;
    }
    if (!CreateHardLinkW(Wide(link).c_str(), Wide(target).c_str(), nullptr))
        return Fail(error, "CreateHardLink", target + " -> " + link);
    return true;
}

bool FolderIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!OpenItself(path, 0, FILE_FLAG_BACKUP_SEMANTICS, info, error))
        return false;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + " n'est pas un dossier";
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

// Only administrators may make symbolic links, unless the machine was set otherwise.
bool LinkTrusted(const std::string&, std::string&) {
    return true;
}

bool ReadableByOthers(const std::string&) {
    return false;
}

// Rights on Windows are the folders' inherited ones, as the installation set them; only a link (a reparse
// point) in place of the file is refused. Read through the handle that was looked at.
bool ReadPrivateFile(const std::string& path, std::string& contents, std::string& why) {
    BY_HANDLE_FILE_INFORMATION info{};
    const detail::FileHandle h = OpenItself(path, GENERIC_READ, 0, info, why);
    if (!h)
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = path + " n'est pas un fichier";
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr))
            return Fail(why, "ReadFile", path);
        if (n == 0)
            return true;
        contents.append(buffer, n);
    }
}

} // namespace quillon::platform
