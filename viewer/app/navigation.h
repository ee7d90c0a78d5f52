// Which top-level navigations the reader may make, and files dropped onto the page.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/file_uri.h"  // FileUrlToPath, for files dropped on the page

namespace tarnleaf::viewer {

// The reader page with no query or with "?lang=" and one of the three languages, or
// "about:blank". The address up to "reader.html" ignores ASCII case; the query is exact.
bool IsAllowedReaderNavigation(std::string_view uri);

}  // namespace tarnleaf::viewer
