#include "SingleInstance.h"

#include "Handles.h"
#include "Wide.h"

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::wstring name;
    detail::KernelHandle mutex;
};

// The mutex keeps its name: one instance per logon, as administrators of the Windows version know it.
SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string&)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->name = detail::Wide(name);
}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::Acquire() {
    if (FImpl->mutex)
        return true;
    SetLastError(ERROR_SUCCESS);
    detail::KernelHandle mutex(CreateMutexW(nullptr, FALSE, FImpl->name.c_str()));
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    FImpl->mutex = std::move(mutex);
    return true;
}

std::string SingleInstanceLock::Where() const {
    return std::string(FImpl->name.begin(), FImpl->name.end());
}

} // namespace quillon::platform
