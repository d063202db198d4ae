/*
 * Wraps a file descriptor as a stream whose reads and writes go straight to the system calls, made
 * again when a signal interrupts them. One call may move fewer bytes than asked, so a caller
 * needing them all has to loop on the returned count.
 */
#include "HandleStream.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillon::platform {

namespace {
bool IsOpen(int fd) {
    // F_GETFD fails on a closed descriptor and changes nothing on an open one.
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}
} // namespace

HandleStream HandleStream::Standard(Std which) {
    const int fd = which == Std::Input ? STDIN_FILENO : which == Std::Output ? STDOUT_FILENO : STDERR_FILENO;
    return FromNative(fd);
}

HandleStream HandleStream::FromNative(std::intptr_t handle) {
    return HandleStream(handle, IsOpen(static_cast<int>(handle)));
}

long long HandleStream::write(const void* data, std::size_t count) const {
    ssize_t n;
    do {
        n = ::write(static_cast<int>(FHandle), data, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

long long HandleStream::read(void* data, std::size_t count) const {
    ssize_t n;
    do {
        n = ::read(static_cast<int>(FHandle), data, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool HandleStream::size(long long& out) const {
    const int fd = static_cast<int>(FHandle);
    // A pipe cannot seek: it ends here, with `out` untouched.
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return false;
    // The position is put back before this result is checked, so a failure does not move it
    // either.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, pos, SEEK_SET);
    if (end < 0)
        return false;
    out = end;
    return true;
}

void IgnoreBrokenPipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace quillon::platform
