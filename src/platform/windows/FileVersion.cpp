/*
 * Builds the running program's own version as dotted text from the version resource in its
 * executable, or an empty string when any step fails.
 */
#include "FileVersion.h"

#include "Wide.h"

#include <cstdio>
#include <vector>

namespace quillon::platform {

std::string ProgramVersionText() {
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0)
        return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data()))
        return {};
    // Points into data once the query succeeds, so data must outlive it.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info)
        return {};
    char text[64];
    // Each half is 16 bits: dwFileVersionMS 0x00010002 prints as 1.2.
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(HIWORD(info->dwFileVersionMS)),
                  int(LOWORD(info->dwFileVersionMS)), int(HIWORD(info->dwFileVersionLS)),
                  int(LOWORD(info->dwFileVersionLS)));
    return text;
}

} // namespace quillon::platform
