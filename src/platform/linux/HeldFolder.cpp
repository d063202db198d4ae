#include "HeldFolder.h"

#include "Fd.h"
#include "NoFollow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace quillon::platform {

struct HeldFolder::Impl {
    detail::Fd Fd;
    std::string Shown;
    struct stat St {};
};

HeldFolder::HeldFolder() = default;
HeldFolder::~HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

bool HeldFolder::Open(const std::string& path, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->Fd = detail::OpenNoFollow(path, true, impl->St, error);
    if (!impl->Fd)
        return false;
    impl->Shown = path;
    FImpl = std::move(impl);
    return true;
}

bool HeldFolder::Held() const {
    return FImpl != nullptr;
}

const std::string& HeldFolder::Shown() const {
    static const std::string none;
    return FImpl ? FImpl->Shown : none;
}

std::string HeldFolder::Path(const std::string& name) const {
    if (!FImpl)
        return name;
    // The kernel resolves this name to the open folder itself, not to whatever path it has now. A child
    // program keeps the descriptor when it is named in its arguments (ChildProcess).
    // Ending in "." when it names the folder itself: the name above is a link, which whoever does not follow
    // links (a check, a program) would take for one.
    return "/proc/self/fd/" + std::to_string(FImpl->Fd.get()) + "/" + (name.empty() ? std::string(".") : name);
}

FileIdentity HeldFolder::Identity() const {
    if (!FImpl)
        return {};
    return {std::uint64_t(FImpl->St.st_dev), std::uint64_t(FImpl->St.st_ino)};
}

bool HeldFolder::KeptFromOthers(std::string& why) const {
    if (!FImpl) {
        why = "aucun dossier ouvert";
        return false;
    }
    // As it is now: the program may have taken it back since it was opened.
    struct stat st {};
    if (::fstat(FImpl->Fd.get(), &st) != 0) {
        why = FImpl->Shown + " : " + std::strerror(errno);
        return false;
    }
    if (!detail::OwnAccount(st.st_uid)) {
        why = FImpl->Shown + " appartient à " + detail::AccountName(st.st_uid);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        why = FImpl->Shown + " est modifiable par d'autres comptes (droits " + mode + ")";
        return false;
    }
    return true;
}

} // namespace quillon::platform
