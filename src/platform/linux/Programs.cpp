/*
 * Names the 7-Zip program to run on Linux.
 */
#include "Programs.h"

namespace quillon::platform {

const char* SevenZipProgramName() {
    return "7zz";
}

} // namespace quillon::platform
