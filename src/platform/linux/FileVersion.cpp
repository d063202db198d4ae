#include "FileVersion.h"

// Linux has no version resource: the project version is compiled in.
namespace quillon::platform {

std::string ProgramVersionText() {
    return QUILLON_VERSION_TEXT;
}

} // namespace quillon::platform
