/*
 * Runs a service manager command through RunChild under a ten-minute bound and hands back its exit
 * code and standard output. A run that did not succeed is also logged: one line on how it ended,
 * then its error text, indented and without blank lines.
 */
#include "Process.h"

#include "ChildProcess.h"
#include "LogSink.h"

namespace quillon::platform::detail {

namespace {

// A service that does not start or stop within this long holds its unit's job: give up on it.
constexpr auto ServiceManagerBound = std::chrono::minutes(10);

} // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.bound = ServiceManagerBound;
    const ChildResult r = RunChild(argv, options);
    ProcessResult result;
    result.out = r.out;
    // Any other outcome leaves exitCode at -1, so callers comparing it with 0 see a failure.
    if (r.outcome == ChildOutcome::Exited)
        result.exitCode = r.exitCode;
    if (!r.Succeeded()) {
        std::string call;
        for (const std::string& a : argv)
            call += (call.empty() ? "" : " ") + a;
        LogLine(DescribeChild(call, r, options));
        size_t from = 0;
        while (from < r.err.size()) {
            size_t end = r.err.find('\n', from);
            if (end == std::string::npos)
                end = r.err.size();
            std::string line = r.err.substr(from, end - from);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty())
                LogLine("  " + line);
            // After a last line without a newline this is size + 1, which ends the loop.
            from = end + 1;
        }
    }
    return result;
}

} // namespace quillon::platform::detail
