#pragma once

#include "UniqueHandle.h"

#include <unistd.h>

namespace quillon::platform::detail {

struct FdTraits {
    using Type = int;
    static int Invalid() { return -1; }
    static bool Close(int fd) { return ::close(fd) == 0; }
};
// A file descriptor closed with its owner.
using Fd = UniqueHandle<FdTraits>;

} // namespace quillon::platform::detail
