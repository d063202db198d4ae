#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quillon::platform {

// Held by each writer of a file for the whole of its read-change-replace, so that no two of them replace
// it from the same old content. It cannot be a lock on the file itself, since a replace gives the file a
// new inode: on Linux it is a lock file in `folder` keyed on the file's canonical path (a link and its
// target meet on it), a folder only the program's account may write, as for SingleInstanceLock; on Windows
// a named mutex keyed on the full path. Advisory: an editor does not take it. Released when the object is
// destroyed.
class FileWriteLock {
public:
    FileWriteLock(const std::string& file, const std::string& folder);
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    // How long Acquire waits for another holder to let go.
    static constexpr std::chrono::seconds WaitBound{30};

    // Waits until the lock is ours, WaitBound at most. False with `error` when it cannot be had.
    bool Acquire(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace quillon::platform
