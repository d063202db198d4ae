/*
 * Opens a folder and keeps its handle for as long as the object holds it, together with the path
 * given and an identity made of volume and file index. Open fills a local Impl and installs it
 * only after every check has passed, so a failed Open leaves a folder held earlier in place. The
 * other methods read that Impl and have a fallback for when there is none.
 */
#include "HeldFolder.h"

#include "Handles.h"
#include "Wide.h"

#include <windows.h>

namespace quillon::platform {

struct HeldFolder::Impl {
    detail::FileHandle Handle;
    std::string Shown;
    FileIdentity Identity;
};

HeldFolder::HeldFolder() = default;
HeldFolder::~HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

bool HeldFolder::Open(const std::string& path, std::string& error) {
    auto impl = std::make_unique<Impl>();
    // Without FILE_SHARE_DELETE nobody renames or removes the folder while it is held: its path keeps
    // naming it.
    impl->Handle = detail::FileHandle(CreateFileW(
        detail::Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!impl->Handle) {
        error = "CreateFile " + path + " : error " + std::to_string(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(impl->Handle.get(), &info)) {
        error = "GetFileInformationByHandle " + path + " : error " + std::to_string(GetLastError());
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = path + " est un lien";
        return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + " n'est pas un dossier";
        return false;
    }
    impl->Shown = path;
    // The index arrives as two 32-bit halves: high 1 and low 2 give 0x100000002.
    impl->Identity = {info.dwVolumeSerialNumber,
                      (std::uint64_t(info.nFileIndexHigh) << 32) | std::uint64_t(info.nFileIndexLow)};
    FImpl = std::move(impl);
    return true;
}

bool HeldFolder::Held() const {
    return FImpl != nullptr;
}

const std::string& HeldFolder::Shown() const {
    // Static, so that the returned reference stays valid when no folder is held.
    static const std::string none;
    return FImpl ? FImpl->Shown : none;
}

// With "C:/data" held, "a.txt" gives "C:/data/a.txt" and an empty name gives the folder itself.
std::string HeldFolder::Path(const std::string& name) const {
    if (!FImpl)
        return name;
    return name.empty() ? FImpl->Shown : FImpl->Shown + "/" + name;
}

FileIdentity HeldFolder::Identity() const {
    return FImpl ? FImpl->Identity : FileIdentity{};
}

bool HeldFolder::KeptFromOthers(std::string& why) const {
    if (FImpl)
        return true;
    why = "aucun dossier ouvert";
    return false;
}

} // namespace quillon::platform
