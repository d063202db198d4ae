#include "SingleInstance.h"

#include "Handles.h"
#include "Wide.h"

namespace quillon::platform {

struct SingleInstanceLock::Impl {
    std::wstring name;
    detail::KernelHandle mutex;
};

// The mutex keeps its name: one instance per logon, as administrators of the Windows version know it.
SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string&, const std::string&)
    : FImpl(std::make_unique<Impl>()) {
    FImpl->name = detail::Wide(name);
}

SingleInstanceLock::~SingleInstanceLock() = default;

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string& error) {
    if (FImpl->mutex)
        return Result::Acquired;
    SetLastError(ERROR_SUCCESS);
    detail::KernelHandle mutex(CreateMutexW(nullptr, FALSE, FImpl->name.c_str()));
    // Made by another logon's instance, whose mutex this one may not open.
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        return Result::Busy;
    if (!mutex) {
        error = "CreateMutex " + Where() + " : erreur " + std::to_string(GetLastError());
        return Result::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return Result::Busy;
    FImpl->mutex = std::move(mutex);
    return Result::Acquired;
}

std::string SingleInstanceLock::Where() const {
    return std::string(FImpl->name.begin(), FImpl->name.end());
}

} // namespace quillon::platform
