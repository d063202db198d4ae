/*
 * Asks Windows about the volume behind a folder; on failure `bytes` is left untouched.
 */
#include "DriveSpace.h"

#include "Wide.h"

namespace quillon::platform {

bool FreeSpaceOf(const std::string& folder, std::uint64_t& bytes) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(detail::Wide(folder).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool IsNetworkFolder(const std::string& folder) {
    wchar_t root[MAX_PATH];
    // GetDriveTypeW wants a volume's root, not a folder; when none is found the answer is "not a
    // network folder".
    if (!GetVolumePathNameW(detail::Wide(folder).c_str(), root, MAX_PATH))
        return false;
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

} // namespace quillon::platform
