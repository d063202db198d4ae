/*
 * Wraps a native Windows handle, kept as an integer, for byte reads, writes and a size query.
 * Nothing here closes the handle.
 */
#include "HandleStream.h"

#include <windows.h>

namespace quillon::platform {

namespace {
HANDLE H(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
} // namespace

HandleStream HandleStream::Standard(Std which) {
    const DWORD id = which == Std::Input    ? STD_INPUT_HANDLE
                     : which == Std::Output ? STD_OUTPUT_HANDLE
                                            : STD_ERROR_HANDLE;
    return FromNative(reinterpret_cast<std::intptr_t>(GetStdHandle(id)));
}

HandleStream HandleStream::FromNative(std::intptr_t handle) {
    const HANDLE h = H(handle);
    // Both values count as no handle: GetStdHandle gives null when the process has no such stream
    // and INVALID_HANDLE_VALUE on failure.
    return HandleStream(handle, h != nullptr && h != INVALID_HANDLE_VALUE);
}

long long HandleStream::write(const void* data, std::size_t count) const {
    DWORD done = 0;
    if (!WriteFile(H(FHandle), data, static_cast<DWORD>(count), &done, nullptr))
        return -1;
    return done;
}

long long HandleStream::read(void* data, std::size_t count) const {
    DWORD done = 0;
    if (!ReadFile(H(FHandle), data, static_cast<DWORD>(count), &done, nullptr))
        return -1;
    return done;
}

// Measures by seeking to the end, then puts the position back: at 10 in a 100-byte file, out
// becomes 100 and the position returns to 10. out is untouched on failure.
bool HandleStream::size(long long& out) const {
    LARGE_INTEGER zero{}, pos{}, end{};
    if (!SetFilePointerEx(H(FHandle), zero, &pos, FILE_CURRENT))
        return false;
    const bool ok = SetFilePointerEx(H(FHandle), zero, &end, FILE_END) != 0;
    SetFilePointerEx(H(FHandle), pos, nullptr, FILE_BEGIN);
    if (!ok)
        return false;
    out = end.QuadPart;
    return true;
}

// Windows has no SIGPIPE to silence; a failed write comes back as -1.
void IgnoreBrokenPipe() {}

} // namespace quillon::platform
