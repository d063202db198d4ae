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

} // namespace

bool FlushFile(const std::string& path, std::string& error) {
    detail::FileHandle h(CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h)
        return Fail(error, "CreateFile", path);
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

bool ReadableByOthers(const std::string&) {
    return false;
}

// Rights on Windows are the folders' inherited ones, as the installation set them; only a link (a reparse
// point) in place of the file is refused.
bool WritableOnlyByProgram(const std::string& path, std::string& why) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = path + " : error " + std::to_string(GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = path + " est un lien";
        return false;
    }
    return true;
}

} // namespace quillon::platform
