/*
 * Lets one writer at a time work on a file, among the processes of a session, through a mutex
 * named after a hash of the file's full path. The constructor only computes the name; Acquire
 * waits up to WaitBound, and destruction releases. Windows ties a mutex to its thread, so the lock
 * must be destroyed on the thread that acquired it.
 */
#include "FileLock.h"

#include <chrono>

#include "Handles.h"
#include "Wide.h"

#include <cstdint>
#include <cwctype>

namespace quillon::platform {

namespace {

std::wstring MutexName(const std::string& file) {
    const std::wstring wide = detail::Wide(file);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    // When the buffer is too small the result counts the terminator, otherwise it does not: a
    // 300-character path returns 301, then 300 on the second call.
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    full.resize(n > 0 && n < full.size() ? n : 0);
    if (full.empty())
        full = wide;
    std::uint64_t h = 14695981039346656037ull; // FNV-1a over the path, letter case folded as NTFS does
    for (wchar_t c : full) {
        h ^= std::uint64_t(std::towlower(c));
        h *= 1099511628211ull;
    }
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
    return L"Local\\quillon-write-" + std::wstring(hex);
}

} // namespace

struct FileWriteLock::Impl {
    std::wstring name;
    detail::KernelHandle mutex;
    bool owned = false;
    // Runs before the members are destroyed, so the mutex is released while its handle is still
    // open.
    ~Impl() {
        if (owned)
            ReleaseMutex(mutex.get());
    }
};

FileWriteLock::FileWriteLock(const std::string& file, const std::string&) : FImpl(std::make_unique<Impl>()) {
    FImpl->name = MutexName(file);
}

FileWriteLock::~FileWriteLock() = default;

bool FileWriteLock::Acquire(std::string& error) {
    // A repeated call does not wait again, so the single ReleaseMutex is enough.
    if (FImpl->owned)
        return true;
    detail::KernelHandle mutex(CreateMutexW(nullptr, FALSE, FImpl->name.c_str()));
    if (!mutex) {
        error =
            "CreateMutex " + detail::Utf8(FImpl->name.c_str()) + ": error " + std::to_string(GetLastError());
        return false;
    }
    // An abandoned mutex is ours all the same: its holder died, the file it was replacing is whole.
    const DWORD wait = WaitForSingleObject(
        mutex.get(),
        DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(FileWriteLock::WaitBound).count()));
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        error = "WaitForSingleObject " + detail::Utf8(FImpl->name.c_str()) + ": error " +
                std::to_string(GetLastError());
        return false;
    }
    FImpl->mutex = std::move(mutex);
    FImpl->owned = true;
    return true;
}

} // namespace quillon::platform
