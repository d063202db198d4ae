#include "SingleInstance.h"

#include "Wide.h"

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::wstring name;
    HANDLE mutex = nullptr;
};

SingleInstanceLock::SingleInstanceLock(const std::string& name) : FImpl(std::make_unique<Impl>()) {
    FImpl->name = detail::Wide(name);
}

SingleInstanceLock::~SingleInstanceLock() {
    if (FImpl->mutex)
        CloseHandle(FImpl->mutex);
}

bool SingleInstanceLock::Acquire() {
    if (FImpl->mutex)
        return true;
    HANDLE h = CreateMutexW(nullptr, FALSE, FImpl->name.c_str());
    if (!h)
        return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return false;
    }
    FImpl->mutex = h;
    return true;
}

} // namespace quillon::platform
