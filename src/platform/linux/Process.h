#pragma once

#include <string>
#include <vector>

namespace quillon::platform::detail {

struct ProcessResult {
    int exitCode = -1; // -1 when the program could not be run or did not end by itself
    std::string out;   // standard output
};

// Runs systemctl (or another service manager call) with its bound. How it ended, when not with 0, and its
// error text go to the log of the work under way, never to our standard error.
ProcessResult RunProgram(const std::vector<std::string>& argv);

} // namespace quillon::platform::detail
