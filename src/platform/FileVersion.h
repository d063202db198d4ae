#pragma once

#include <string>

namespace quillon::platform {

// The program's version as "%d.%d.%d.%d".
std::string ProgramVersionText();

} // namespace quillon::platform
