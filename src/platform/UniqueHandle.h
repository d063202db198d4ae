#pragma once

#include <utility>

namespace quillon::platform {

// Owns one operating-system handle and closes it once. `Traits` gives the handle type, the value that
// means "no handle" and how to close one:
//   struct Traits { using Type = ...; static Type Invalid(); static bool Close(Type); };
template <class Traits> class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() = default;
    explicit UniqueHandle(Type h) : FHandle(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : FHandle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Type get() const { return FHandle; }
    explicit operator bool() const { return FHandle != Traits::Invalid(); }

    Type release() { return std::exchange(FHandle, Traits::Invalid()); }

    // Closes the handle held (false when closing it failed) and takes `h`.
    bool reset(Type h = Traits::Invalid()) {
        const Type old = std::exchange(FHandle, h);
        return old == Traits::Invalid() || Traits::Close(old);
    }

private:
    Type FHandle = Traits::Invalid();
};

} // namespace quillon::platform
