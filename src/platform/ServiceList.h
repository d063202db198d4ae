#pragma once

#include "ServiceControl.h"

#include <string>
#include <vector>

namespace quillon::platform {

enum class ServiceStartMode { Boot, System, Auto, Manual, Disabled };

// One service of the machine, as its service manager describes it.
struct ServiceEntry {
    std::string name; // Linux: the unit's name without ".service"
    std::string description;
    // The program and its arguments as one line; on Linux each argument holding a "/" or a blank is in double
    // quotes, as a Windows service's command line shows its paths.
    std::string commandLine;
    ServiceStartMode startMode = ServiceStartMode::Manual;
    ServiceState state = ServiceState::Unknown;
    std::string status; // Windows' own word on its health; Linux: "OK"
};

// The services of this machine (Linux: the systemd service units, templates left out). False, with the
// reason in `error`, when they cannot be listed.
bool ListServices(std::vector<ServiceEntry>& services, std::string& error);
// As ListServices, for the named services alone: a name the machine does not list is left out. Asking for
// one service costs its service manager far less than listing them all.
bool DescribeServices(const std::vector<std::string>& names, std::vector<ServiceEntry>& services,
                      std::string& error);

} // namespace quillon::platform
