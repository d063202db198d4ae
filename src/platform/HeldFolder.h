#pragma once

#include "FileSafety.h"

#include <memory>
#include <string>

namespace quillon::platform {

// A folder opened once, for a folder that another account may write or rename: what is reached through
// Path() is the very folder that was opened and checked, whatever is renamed in its place afterwards, for as
// long as it is held. The folders on the way are followed when it is opened (resolved once, there); the
// folder itself never is when it is a link (nor, on Windows, a reparse point).
class HeldFolder {
public:
    HeldFolder();
    ~HeldFolder();
    HeldFolder(HeldFolder&&) noexcept;
    HeldFolder& operator=(HeldFolder&&) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // False, with the reason in `error`, for a link, what is not a folder, or what cannot be opened.
    bool Open(const std::string& path, std::string& error);
    bool Held() const;
    // The path it was opened by, for people to read.
    const std::string& Shown() const;
    // A path that reaches the folder held (Linux: through its descriptor), for this program and for a child
    // program that is given it in its arguments or as its working folder; `name` inside it when given.
    std::string Path(const std::string& name = {}) const;
    FileIdentity Identity() const;
    // Whether no account but the program's may change what it holds: it belongs to the program's account (or
    // the administrator's) and no other account may write it. False, with the reason in `why`, otherwise.
    // Where files have no such owner (Windows) it is true.
    bool KeptFromOthers(std::string& why) const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace quillon::platform
