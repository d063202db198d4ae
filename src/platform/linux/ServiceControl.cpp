#include "ServiceControl.h"

#include "Process.h"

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

std::uint16_t ReadState(const std::string& name) {
    const auto r = RunProgram({"systemctl", "show", "--property=LoadState,ActiveState", "--", name});
    if (r.exitCode != 0)
        return 0;
    std::string load, active;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LoadState=", 0) == 0)
            load = line.substr(10);
        else if (line.rfind("ActiveState=", 0) == 0)
            active = line.substr(12);
    }
    if (load != "loaded")
        return 0;
    if (active == "inactive" || active == "failed")
        return 1;
    if (active == "activating")
        return 2;
    if (active == "deactivating")
        return 3;
    if (active == "active" || active == "reloading")
        return 4;
    return 0;
}

bool RequestAndWait(const char* verb, const std::string& name, std::uint16_t wanted) {
    if (RunProgram({"systemctl", verb, "--", name}).exitCode != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + PendingBound;
    std::uint16_t state = ReadState(name);
    while ((state == 2 || state == 3) && state != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(PollInterval);
        state = ReadState(name);
    }
    return state == wanted;
}

} // namespace

std::uint16_t QueryServiceState(const std::string&, const std::string& ServiceName) {
    return ReadState(ServiceName);
}

bool StartServiceAndWait(const std::string&, const std::string& ServiceName) {
    return RequestAndWait("start", ServiceName, 4);
}

bool StopServiceAndWait(const std::string&, const std::string& ServiceName) {
    return RequestAndWait("stop", ServiceName, 1);
}

} // namespace quillon::platform
