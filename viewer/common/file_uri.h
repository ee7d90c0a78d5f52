// The one reading of a "file:" URI as a local path, for files dropped on the page and files the
// desktop portal chose.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnleaf::viewer {

// "file:///p" or "file://localhost/p" (scheme and host in any case) as the absolute path /p,
// percent escapes decoded. Nothing for another host, a missing "//", a bare '?' or '#' (a
// name's own are escaped), a broken escape, an escaped NUL, or a path over 32767 UTF-16 units
// (bytes, for a name that is not UTF-8).
std::optional<std::filesystem::path> FileUrlToPath(std::string_view uri);

}  // namespace tarnleaf::viewer
