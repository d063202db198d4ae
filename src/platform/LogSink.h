#pragma once

#include <functional>
#include <string>

namespace quillon::platform {

// Lines the platform layer has for the log of the work under way on the calling thread (how a child program
// ended, its error text). Without a sink they are dropped: they never go to our standard error, which may
// carry the progress stream a parent reads.
using LogSink = std::function<void(const std::string& line)>;

namespace detail {
inline thread_local const LogSink* CurrentLogSink = nullptr;
}

// Sends this thread's lines to `sink` while it lives.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink) : FSink(std::move(sink)), FPrevious(detail::CurrentLogSink) {
        detail::CurrentLogSink = &FSink;
    }
    ~ScopedLogSink() { detail::CurrentLogSink = FPrevious; }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink FSink;
    const LogSink* FPrevious;
};

inline void LogLine(const std::string& line) {
    if (detail::CurrentLogSink && *detail::CurrentLogSink)
        (*detail::CurrentLogSink)(line);
}

} // namespace quillon::platform
