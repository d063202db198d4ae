#pragma once

#include "ServiceControl.h"

#include <string>

namespace quillon::platform::detail {

// A unit's ActiveState as a service state: inactive/failed stopped, activating and deactivating pending,
// active/reloading running; anything else Unknown.
inline ServiceState StateOfUnit(const std::string& activeState) {
    if (activeState == "inactive" || activeState == "failed")
        return ServiceState::Stopped;
    if (activeState == "activating")
        return ServiceState::StartPending;
    if (activeState == "deactivating")
        return ServiceState::StopPending;
    if (activeState == "active" || activeState == "reloading")
        return ServiceState::Running;
    return ServiceState::Unknown;
}

} // namespace quillon::platform::detail
