#pragma once

#include <functional>

namespace quillon::platform {

// Calls `handler` (from a thread of its own, never inside a signal handler) each time the process is
// asked to end: SIGTERM, SIGINT or SIGHUP on Linux, a console close or Ctrl+C on Windows. Windows ends a
// process whose console was closed a few seconds later all the same.
void OnTerminationRequest(std::function<void()> handler);

// Whether a desktop is there to show windows on.
bool HasDesktop();

} // namespace quillon::platform
