/*
 * Turns termination signals into calls of an ordinary function: the signal handler only writes a
 * byte to a pipe, and a detached thread reading the other end runs the callback, free to lock and
 * allocate as a signal handler is not. Also tells whether the environment names a display.
 */
#include "ProcessSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace quillon::platform {

namespace {

int WakeFd = -1;

void OnSignal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(WakeFd, &b, 1);
    errno = saved;
}

} // namespace

void OnTerminationRequest(std::function<void()> handler) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Set before the handlers are installed, so OnSignal finds a valid descriptor.
    WakeFd = fds[1];
    std::thread([readFd = fds[0], handler = std::move(handler)] {
        char b;
        for (;;) {
            const ssize_t n = ::read(readFd, &b, 1);
            if (n == 1)
                handler();
            else if (n == 0 || errno != EINTR)
                return;
        }
    }).detach(); // lives as long as the process
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr); // a dropped SSH session
}

bool HasDesktop() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

} // namespace quillon::platform
