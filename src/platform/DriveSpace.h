#pragma once

#include <cstdint>
#include <string>

namespace quillon::platform {

// Free space available to the program on the file system that holds `folder`; false when unknown.
bool FreeSpaceOf(const std::string& folder, std::uint64_t& bytes);
// True when that file system is a network one (NFS, SMB/CIFS...).
bool IsNetworkFolder(const std::string& folder);

} // namespace quillon::platform
