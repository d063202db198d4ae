/*
 * Keeps one process-wide handler and calls it on console control events.
 */
#include "ProcessSignals.h"

#include <windows.h>

namespace quillon::platform {

namespace {

std::function<void()>& Handler() {
    static std::function<void()> h;
    return h;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (Handler())
        Handler()();
    // TRUE marks the event as handled, so Ctrl+C does not reach the default handler, which ends
    // the process.
    return TRUE;
}

} // namespace

void OnTerminationRequest(std::function<void()> handler) {
    Handler() = std::move(handler);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool HasDesktop() {
    return true;
}

} // namespace quillon::platform
