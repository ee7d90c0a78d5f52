// Which top-level navigations the reader may make, and files dropped onto the page.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnleaf::viewer {

// The reader page with no query or with "?lang=" and one of the three languages, or
// "about:blank". The address up to "reader.html" ignores ASCII case; the query is exact.
bool IsAllowedReaderNavigation(std::string_view uri);

// A local file: URL ("file:///p", "file://localhost/p", "file:/p") as an absolute path, with
// percent escapes decoded; nothing for another host, an escaped NUL or a path over 32767 units.
std::optional<std::filesystem::path> FileUrlToPath(std::string_view uri);

}  // namespace tarnleaf::viewer
