// A service for the service control tests, registered with `sc create`. The argument after the program
// says how it behaves:
//   steps   starts and stops through pending states with rising checkpoints
//   nostop  runs, but does not accept the stop control
//   hang    accepts the stop control and never returns from it
//   mute    never connects to the service manager
#include <windows.h>

#include <cstring>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stop = nullptr;
const char* g_mode = "steps";

void Report(DWORD state, DWORD checkpoint = 0, DWORD hint = 0) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING && std::strcmp(g_mode, "nostop") != 0 ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWin32ExitCode = NO_ERROR;
    g_status.dwCheckPoint = checkpoint;
    g_status.dwWaitHint = hint;
    SetServiceStatus(g_handle, &g_status);
}

// Three pending steps, each announced with the time it takes.
void Pending(DWORD state) {
    for (DWORD checkpoint = 1; checkpoint <= 3; ++checkpoint) {
        Report(state, checkpoint, 100);
        Sleep(100);
    }
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_INTERROGATE)
        return NO_ERROR;
    if (control != SERVICE_CONTROL_STOP)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (std::strcmp(g_mode, "hang") == 0)
        Sleep(INFINITE);
    Report(SERVICE_STOP_PENDING, 0, 100);
    SetEvent(g_stop);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, char**) {
    g_handle = RegisterServiceCtrlHandlerExA("", Control, nullptr);
    if (!g_handle)
        return;
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Pending(SERVICE_START_PENDING);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Pending(SERVICE_STOP_PENDING);
    Report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        g_mode = argv[1];
    if (std::strcmp(g_mode, "mute") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
