/*
 * Gives the archiver's Windows executable as a bare name, without folder.
 */
#include "Programs.h"

namespace quillon::platform {

const char* SevenZipProgramName() {
    return "7z.exe";
}

} // namespace quillon::platform
