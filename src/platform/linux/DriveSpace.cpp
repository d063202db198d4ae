/*
 * Asks the system about the file system holding a folder: the room left on it, and whether its
 * type is a known network one.
 */
#include "DriveSpace.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace quillon::platform {

bool FreeSpaceOf(const std::string& folder, std::uint64_t& bytes) {
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0)
        return false;
    // Blocks open to unprivileged users, counted in f_frsize units: 1000 of 4096 give 4096000
    // bytes.
    bytes = std::uint64_t(s.f_bavail) * std::uint64_t(s.f_frsize);
    return true;
}

bool IsNetworkFolder(const std::string& folder) {
    struct statfs s {};
    // A failed call looks the same as a local folder.
    if (::statfs(folder.c_str(), &s) != 0)
        return false;
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x564C4149UL: // ncpfs
    case 0x5346414FUL: // AFS
    case 0x00C36400UL: // Ceph
    case 0x73757245UL: // Coda
        return true;
    default:
        return false;
    }
}

} // namespace quillon::platform
