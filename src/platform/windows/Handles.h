#pragma once

#include "UniqueHandle.h"

#include <windows.h>

namespace quillon::platform::detail {

// Files answer INVALID_HANDLE_VALUE when they cannot be opened; mutexes and most other objects nullptr.
struct FileHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(HANDLE h) { return CloseHandle(h) != 0; }
};
struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static bool Close(HANDLE h) { return CloseHandle(h) != 0; }
};
using FileHandle = UniqueHandle<FileHandleTraits>;
using KernelHandle = UniqueHandle<KernelHandleTraits>;

} // namespace quillon::platform::detail
