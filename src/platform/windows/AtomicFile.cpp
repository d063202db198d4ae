/*
 * Replaces files by writing the data to a temporary file beside the target, flushing and closing
 * it, and only then renaming it into place, so the target is untouched until the new data is
 * complete. It also makes folders and removes folder trees. Removal goes by folder identity: a
 * folder missing from the caller's list is reported and left standing, together with the folders
 * above it.
 */
#include "AtomicFile.h"

#include "Handles.h"
#include "Wide.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace quillon::platform {

using detail::Utf8;
using detail::Wide;

namespace {

std::string LastError(const char* what) {
    return std::string(what) + ": error " + std::to_string(GetLastError());
}

// Writes `data` to the new file `tmp` and flushes it; on failure nothing is left.
bool WriteNewFile(const std::wstring& tmp, const std::string& data, std::string& error) {
    // CREATE_NEW refuses a name that already exists, so this failure returns without deleting: the
    // file there is not ours. Share mode 0 keeps others from opening the file while it is half
    // written.
    detail::FileHandle h(
        CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        error = LastError("CreateFile");
        return false;
    }
    // The order matters: the message is taken first, since closing and deleting may change the
    // thread's last error, and the handle is closed before DeleteFileW, which a handle opened
    // without sharing would block.
    auto fail = [&](const char* what) {
        error = LastError(what);
        h.reset();
        DeleteFileW(tmp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < data.size()) {
        // At most 1 MiB a turn, so the size always fits a DWORD: 2.5 MiB takes writes of 1, 1 and
        // 0.5 MiB. The loop advances by what was really written, and empty data skips it, leaving
        // an empty file.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h.get(), data.data() + done, chunk, &written, nullptr))
            return fail("WriteFile");
        done += written;
    }
    if (!FlushFileBuffers(h.get()))
        return fail("FlushFileBuffers");
    // Closed here rather than by the destructor so that a failure can be reported, and because the
    // rename that follows needs the file closed.
    if (!h.reset())
        return fail("CloseHandle");
    return true;
}

// A name beside `target` that no other write of this process takes.
std::wstring TemporaryBeside(const std::wstring& target) {
    // Process 4120 gets "<target>.tmp.4120.0", then "<target>.tmp.4120.1". Staying in the target's
    // folder keeps the file on the same volume, so putting it in place is a rename and not a copy.
    static std::atomic<unsigned> counter{0};
    return target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(counter.fetch_add(1));
}

} // namespace

// Only administrators may make symbolic links: one is followed whatever the rule.
bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error, LinkRule) {
    const std::wstring target = Wide(path);
    const std::wstring tmp = TemporaryBeside(target);
    if (!WriteNewFile(tmp, data, error))
        return false;

    // ReplaceFileW keeps the old file's attributes and security descriptor.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // No backup name is given, so the old contents are not kept. The flag lets the replacement
        // go on even when the old file's attributes or access list cannot be carried over.
        if (!ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr)) {
            error = LastError("ReplaceFile");
            DeleteFileW(tmp.c_str());
            return false;
        }
    } else if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // Without MOVEFILE_REPLACE_EXISTING, a file that appeared at the target since the check
        // above makes the move fail instead of being overwritten.
        error = LastError("MoveFileEx");
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

// MoveFileEx renames over what is at the target, a link included, and never follows it.
bool ReplaceWithNewFile(const std::string& path, const std::string& data, unsigned, std::string& error) {
    const std::wstring target = Wide(path);
    const std::wstring tmp = TemporaryBeside(target);
    if (!WriteNewFile(tmp, data, error))
        return false;
    // Nothing is merged from the old file here: the result keeps the attributes and access list
    // the temporary file was created with.
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastError("MoveFileEx");
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

// New folders inherit the parent's access list, which is what keeps them private on Windows.
bool MakePrivateFolders(const std::string& path, std::string& error) {
    const std::wstring wide = Wide(path);
    // The search starts at 3 to step over a drive root such as "C:\". For "C:\a\b" the first
    // separator found is at 4, giving "C:\a"; the next search finds none, so the whole path is
    // made and the loop ends.
    for (size_t end = wide.find_first_of(L"/\\", 3);; end = wide.find_first_of(L"/\\", end + 1)) {
        const std::wstring part = end == std::wstring::npos ? wide : wide.substr(0, end);
        // Parts of a share name cannot be made and need not be: only the end result counts.
        if (!part.empty())
            CreateDirectoryW(part.c_str(), nullptr);
        if (end == std::wstring::npos)
            break;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = LastError("CreateDirectory");
        return false;
    }
    return true;
}

namespace {

// A folder, not a link (a reparse point) in its place.
bool RealFolder(const std::string& folder, std::string& error) {
    const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError("GetFileAttributes");
        return false;
    }
    // Tested before the folder bit because a junction carries both bits and would otherwise pass
    // for a real folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = folder + " est un lien";
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = folder + " n'est pas un dossier";
        return false;
    }
    return true;
}

} // namespace

// Rights on Windows are the folders' inherited ones, as the installation set them.
bool MakeWorkFolder(const std::string& folder, std::string& error) {
    // Makes one level only: a missing parent is an error. ERROR_ALREADY_EXISTS also comes back for
    // a file or a link of that name, which RealFolder then refuses.
    if (!CreateDirectoryW(Wide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = LastError("CreateDirectory");
        return false;
    }
    return RealFolder(folder, error);
}

// Changes nothing and ignores the list of files; false means that the folder is missing, a link or
// not a folder.
bool HandOverWorkFiles(const std::string&, const std::string& folder, const std::vector<std::string>&,
                       std::string& error) {
    return RealFolder(folder, error);
}

// Succeeds without looking at either path, and leaves the error text alone.
bool GiveOwnerOf(const std::string&, const std::string&, std::string&) {
    return true;
}

bool LetOwnerOfPass(const std::string&, const std::string&, std::string&) {
    return true;
}

bool OpenFolderToOwnerOf(const std::string&, const std::string& folder, std::string& error) {
    return RealFolder(folder, error);
}

namespace {

// Search handles need their own traits: they are closed by FindClose, not CloseHandle, and a
// failed search gives INVALID_HANDLE_VALUE, not null.
struct FindTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(HANDLE h) { return FindClose(h) != 0; }
};

// The return value says whether the identity could be read, `found` whether it is in the list. A
// folder that cannot be examined is thus an error, not a foreign one.
bool Known(const std::string& folder, const std::vector<FileIdentity>& known, bool& found,
           std::string& error) {
    FileIdentity identity;
    if (!FolderIdentity(folder, identity, error))
        return false;
    found = std::find(known.begin(), known.end(), identity) != known.end();
    return true;
}

// What `folder` holds, removed: a link or a junction (a reparse point) is removed itself, never entered, and
// a folder the program did not make is left.
bool RemoveContents(const std::wstring& folder, const std::vector<FileIdentity>& known,
                    std::vector<std::string>& foreign, std::string& error) {
    WIN32_FIND_DATAW found{};
    const UniqueHandle<FindTraits> find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        error = LastError("FindFirstFile");
        return false;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        const bool isFolder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Windows refuses to delete a read-only file, so the attribute goes first; if clearing it
        // fails, the deletion below reports the error.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        const bool entered = isFolder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (entered) {
            bool ours = false;
            if (!Known(Utf8(path.c_str()), known, ours, error))
                return false;
            if (!ours) {
                foreign.push_back(Utf8(path.c_str()));
                continue;
            }
            // Growth of `foreign` is how a nested call says it left something. If the count goes
            // from 2 to 3, this folder is not empty, so it is kept without an error, and each
            // caller above does the same.
            const size_t before = foreign.size();
            if (!RemoveContents(path, known, foreign, error))
                return false;
            if (foreign.size() != before)
                continue;
        }
        // Chosen by the folder bit and not by `entered`: a junction is not entered, yet it takes
        // RemoveDirectoryW to remove it.
        if (!(isFolder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
            error = LastError(isFolder ? "RemoveDirectory" : "DeleteFile");
            return false;
        }
    } while (FindNextFileW(find.get(), &found));
    return true;
}

} // namespace

bool FolderKeptFromOthers(const std::string&, const std::string&, std::string&) {
    return true;
}

// A folder that is already gone counts as success. True can also mean that folders were left, so
// the caller must look at `foreign` too. After a failure, what was already removed stays removed.
bool RemoveFolderTree(const std::string& folder, const std::vector<FileIdentity>& known,
                      std::vector<std::string>& foreign, std::string& error) {
    if (GetFileAttributesW(Wide(folder).c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    bool ours = false;
    if (!RealFolder(folder, error) || !Known(folder, known, ours, error))
        return false;
    if (!ours) {
        foreign.push_back(folder);
        return true;
    }
    const size_t before = foreign.size();
    if (!RemoveContents(Wide(folder), known, foreign, error))
        return false;
    if (foreign.size() == before && !RemoveDirectoryW(Wide(folder).c_str())) {
        error = LastError("RemoveDirectory");
        return false;
    }
    return true;
}

} // namespace quillon::platform
