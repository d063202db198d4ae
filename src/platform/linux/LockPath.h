#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace quillon::platform::detail {

// A file's canonical path; for a file not made yet, its folder's canonical path and its name.
inline std::string CanonicalPath(const std::string& file) {
    char buf[PATH_MAX];
    if (::realpath(file.c_str(), buf))
        return buf;
    const auto slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (::realpath(dir.c_str(), buf))
        return std::string(buf) + (std::string(buf) == "/" ? "" : "/") + name;
    return file;
}

inline std::string Hex64(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

inline bool WritableFolder(const char* dir) {
    return dir && *dir && ::access(dir, W_OK | X_OK) == 0;
}

// The lock file `name`-<hash of the file's canonical path>: in the system's lock folder when this user may
// write there (root always can, whatever the session), else the runtime folder, else /tmp with the user id
// in the name.
inline std::string LockFilePath(const std::string& name, const std::string& file) {
    const std::string base = name + "-" + Hex64(CanonicalPath(file));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (WritableFolder("/run/lock"))
        return "/run/lock/" + base + ".lock";
    if (WritableFolder(runtime))
        return std::string(runtime) + "/" + base + ".lock";
    return "/tmp/" + base + "-" + std::to_string(::getuid()) + ".lock";
}

} // namespace quillon::platform::detail
