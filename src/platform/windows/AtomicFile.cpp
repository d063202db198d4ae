#include "AtomicFile.h"

#include "Handles.h"
#include "Wide.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace quillon::platform {

using detail::Wide;

namespace {

std::string LastError(const char* what) {
    return std::string(what) + ": error " + std::to_string(GetLastError());
}

} // namespace

bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const std::wstring target = Wide(path);
    const std::wstring tmp = target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
                             std::to_wstring(counter.fetch_add(1));

    detail::FileHandle h(
        CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        error = LastError("CreateFile");
        return false;
    }
    auto fail = [&](const char* what) {
        error = LastError(what);
        h.reset();
        DeleteFileW(tmp.c_str());
        return false;
    };

    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h.get(), data.data() + done, chunk, &written, nullptr))
            return fail("WriteFile");
        done += written;
    }
    if (!FlushFileBuffers(h.get()))
        return fail("FlushFileBuffers");
    if (!h.reset())
        return fail("CloseHandle");

    // ReplaceFileW keeps the old file's attributes and security descriptor.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr)) {
            error = LastError("ReplaceFile");
            DeleteFileW(tmp.c_str());
            return false;
        }
    } else if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = LastError("MoveFileEx");
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace quillon::platform
