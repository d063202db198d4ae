/*
 * Starts, stops and reads the state of systemd units by running systemctl. A request first runs
 * the job, then polls the state until it is the wanted one, is no longer pending, or the bound has
 * passed. The answer is whether the wanted state was reached, and the computer name given to the
 * public functions is ignored.
 */
#include "ServiceControl.h"

#include "Process.h"
#include "Systemd.h"

#include <chrono>
#include <sstream>
#include <thread>

// The local systemd stands for the Service Control Manager; the machine name is always the local one.
namespace quillon::platform {

namespace {

using detail::RunProgram;

// After the start or stop job, a unit still reported pending is read again for this long at most.
constexpr auto PendingBound = std::chrono::seconds(5);
constexpr auto PollInterval = std::chrono::milliseconds(100);

ServiceState ReadState(const std::string& name) {
    // The "--" keeps a name starting with a dash from being read as an option.
    const auto r = RunProgram({"systemctl", "show", "--property=LoadState,ActiveState", "--", name});
    if (r.exitCode != 0)
        return ServiceState::Unknown;
    std::string load, active;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LoadState=", 0) == 0)
            load = line.substr(10);
        else if (line.rfind("ActiveState=", 0) == 0)
            active = line.substr(12);
    }
    // systemctl show also succeeds for a unit that does not exist, reporting it as inactive;
    // without this check it would pass for a stopped service.
    return load == "loaded" ? detail::StateOfUnit(active) : ServiceState::Unknown;
}

bool RequestAndWait(const char* verb, const std::string& name, ServiceState wanted) {
    if (RunProgram({"systemctl", verb, "--", name}).exitCode != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + PendingBound;
    ServiceState state = ReadState(name);
    const auto pending = [](ServiceState s) {
        return s == ServiceState::StartPending || s == ServiceState::StopPending;
    };
    // A settled state ends the wait at once: a unit that failed right after starting gives false
    // without using up the five seconds.
    while (pending(state) && state != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(PollInterval);
        state = ReadState(name);
    }
    return state == wanted;
}

} // namespace

ServiceState QueryServiceState(const std::string&, const std::string& ServiceName) {
    return ReadState(ServiceName);
}

bool StartServiceAndWait(const std::string&, const std::string& ServiceName) {
    return RequestAndWait("start", ServiceName, ServiceState::Running);
}

bool StopServiceAndWait(const std::string&, const std::string& ServiceName) {
    return RequestAndWait("stop", ServiceName, ServiceState::Stopped);
}

} // namespace quillon::platform
