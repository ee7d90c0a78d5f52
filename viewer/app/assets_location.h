// Where the viewer finds its reader page, and whether the page is there at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tarnleaf::viewer {

// TARNLEAF_ASSETS_DIR when set; otherwise the assets folder beside the executable (the installed
// layout), or, for an executable inside a CMake build tree (<build>/viewer/tarnleaf), the folder
// the build bundles the page into (<build>/assets).
std::filesystem::path ResolveAssetsDir(const Environment& environment,
                                       const std::filesystem::path& modulePath);

// Why the reader page cannot be served from assetsDir, or nothing when its entry page is there.
std::optional<std::string> MissingReaderPage(const std::filesystem::path& assetsDir);

}  // namespace tarnleaf::viewer
