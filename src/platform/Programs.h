#pragma once

namespace quillon::platform {

// File name of the 7-Zip command-line program.
const char* SevenZipProgramName();

} // namespace quillon::platform
