#pragma once

#include <string>

namespace wintest {

struct RunResult {
    bool started = false;
    unsigned long error = 0; // why it did not start
    unsigned long exitCode = 0;
    std::string out; // standard output and error
};

// Runs a command line (UTF-8) and waits for it.
RunResult Run(const std::string& commandLine);

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();

// A command-line argument in double quotes.
std::string Quoted(const std::string& s);

} // namespace wintest
