#pragma once

#include <string>
#include <vector>

namespace quillon::platform::detail {

struct ProcessResult {
    int exitCode = -1; // -1 when the program could not be run or did not exit normally
    std::string out;   // standard output
};

// Runs a program found on PATH with an argument vector (never through a shell) and waits for it.
// Standard input is empty; standard error is passed through.
ProcessResult RunProgram(const std::vector<std::string>& argv);

} // namespace quillon::platform::detail
