#pragma once

#include <string>

namespace quillon::platform {

// Replaces the file at `path` (UTF-8) with `data`. The new content is written beside it under a temporary
// name, flushed to disk, given the old file's mode and owner, and only then renamed over it, so a failed or
// interrupted write leaves the old file whole. Creates the file when it does not exist.
// On failure returns false and sets `error` to the system's reason.
bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error);

} // namespace quillon::platform
