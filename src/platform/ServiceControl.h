#pragma once

#include <cstdint>
#include <string>

namespace quillon::platform {

// Service states: 1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue pending,
// 6 pause pending, 7 paused; 0 when no state could be read (an unknown service among others).
std::uint16_t QueryServiceState(const std::string& MachineName, const std::string& ServiceName);
// True when the service was seen running (started) or stopped (stopped) at the end. A request the
// service manager refuses (a service already running, an unknown one) gives false at once.
bool StartServiceAndWait(const std::string& MachineName, const std::string& ServiceName);
bool StopServiceAndWait(const std::string& MachineName, const std::string& ServiceName);

} // namespace quillon::platform
