#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::platform {

// Reads, writes and seeks an operating-system handle that it does not own and never closes.
// A handle that is not open counts as the zero handle: valid() is false.
class HandleStream {
public:
    enum class Std { Input, Output, Error };

    // The process's standard handle.
    static HandleStream Standard(Std which);
    // A handle given by value (a descriptor on Linux, a HANDLE on Windows).
    static HandleStream FromNative(std::intptr_t handle);

    bool valid() const { return FValid; }
    // Bytes written or read, or -1 on error.
    long long write(const void* data, std::size_t count) const;
    long long read(void* data, std::size_t count) const;
    // Size by seeking to the end and back; false when the handle cannot seek (a pipe, a terminal).
    bool size(long long& out) const;

private:
    HandleStream(std::intptr_t handle, bool valid) : FHandle(handle), FValid(valid) {}
    std::intptr_t FHandle;
    bool FValid;
};

// A writer whose reader went away must get an error, not end the process.
void IgnoreBrokenPipe();

} // namespace quillon::platform
