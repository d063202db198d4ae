#pragma once

#include <cstdint>
#include <string>

namespace quillon::platform {

// The service manager's states, with its numbers; Unknown when no state could be read (an unknown
// service among others).
enum class ServiceState : std::uint16_t {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

ServiceState QueryServiceState(const std::string& MachineName, const std::string& ServiceName);
// True when the service was seen running (started) or stopped (stopped) at the end. A request the
// service manager refuses (a service already running, an unknown one) gives false at once.
bool StartServiceAndWait(const std::string& MachineName, const std::string& ServiceName);
bool StopServiceAndWait(const std::string& MachineName, const std::string& ServiceName);

} // namespace quillon::platform
