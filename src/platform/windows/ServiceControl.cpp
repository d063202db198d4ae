#include "ServiceControl.h"

#include "UniqueHandle.h"
#include "Wide.h"

#include <functional>

namespace quillon::platform {

namespace {

using detail::Wide;

struct ScHandleTraits {
    using Type = SC_HANDLE;
    static SC_HANDLE Invalid() { return nullptr; }
    static bool Close(SC_HANDLE h) { return CloseServiceHandle(h) != 0; }
};
using ScHandle = UniqueHandle<ScHandleTraits>;

const wchar_t* Machine(const std::wstring& m) {
    return m.empty() ? nullptr : m.c_str();
}

// Waits while the state is not `wanted`: sleeps the wait hint, reads again, and stops when a read fails
// or the checkpoint goes back.
void WaitFor(SC_HANDLE service, SERVICE_STATUS& status, DWORD wanted, bool& haveStatus) {
    while (status.dwCurrentState != wanted) {
        const DWORD checkpoint = status.dwCheckPoint;
        Sleep(status.dwWaitHint);
        if (!QueryServiceStatus(service, &status)) {
            return;
        }
        haveStatus = true;
        if (checkpoint > status.dwCheckPoint)
            return;
    }
}

// Opens the service with `access` and the right to query it, makes the request, then waits for `wanted`
// when the request was accepted. True when the last status obtained says `wanted`. The request fills in
// `status` and `haveStatus` whenever the manager gave one back, accepted or not.
bool RequestAndWait(const std::string& MachineName, const std::string& ServiceName, DWORD access,
                    DWORD wanted, const std::function<bool(SC_HANDLE, SERVICE_STATUS&, bool&)>& request) {
    const std::wstring machine = Wide(MachineName), name = Wide(ServiceName);
    ScHandle manager(OpenSCManagerW(Machine(machine), nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ScHandle service(OpenServiceW(manager.get(), name.c_str(), access | SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status{};
    bool haveStatus = false;
    if (request(service.get(), status, haveStatus))
        WaitFor(service.get(), status, wanted, haveStatus);
    return haveStatus && status.dwCurrentState == wanted;
}

} // namespace

ServiceState QueryServiceState(const std::string& MachineName, const std::string& ServiceName) {
    const std::wstring machine = Wide(MachineName), name = Wide(ServiceName);
    // The service handle is declared after the manager's, so it is closed first.
    ScHandle manager(OpenSCManagerW(Machine(machine), nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return ServiceState::Unknown;
    ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return ServiceState::Unknown;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        return ServiceState::Unknown;
    return static_cast<ServiceState>(status.dwCurrentState);
}

bool StartServiceAndWait(const std::string& MachineName, const std::string& ServiceName) {
    return RequestAndWait(MachineName, ServiceName, SERVICE_START, SERVICE_RUNNING,
                          [](SC_HANDLE service, SERVICE_STATUS& status, bool& haveStatus) {
                              if (!StartServiceW(service, 0, nullptr))
                                  return false;
                              haveStatus = QueryServiceStatus(service, &status) != 0;
                              return haveStatus;
                          });
}

bool StopServiceAndWait(const std::string& MachineName, const std::string& ServiceName) {
    return RequestAndWait(MachineName, ServiceName, SERVICE_STOP, SERVICE_STOPPED,
                          [](SC_HANDLE service, SERVICE_STATUS& status, bool& haveStatus) {
                              const bool accepted =
                                  ControlService(service, SERVICE_CONTROL_STOP, &status) != 0;
                              // The stop control returns the service's status, also when it is refused for
                              // one of these reasons (a service already stopped says so).
                              const DWORD refusal = accepted ? NO_ERROR : GetLastError();
                              haveStatus = accepted || refusal == ERROR_INVALID_SERVICE_CONTROL ||
                                           refusal == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
                                           refusal == ERROR_SERVICE_NOT_ACTIVE;
                              return accepted;
                          });
}

} // namespace quillon::platform
