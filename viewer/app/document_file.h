// Reading a document for the viewer: the core's reader, with the viewer's own wording of its
// refusals.
#pragma once

#include <filesystem>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::viewer {

// The weakly canonical absolute form (links in the existing part resolved, the rest made
// absolute and lexically normal); else the absolute form; else the path unchanged.
std::filesystem::path NormalisedAbsolute(const std::filesystem::path& path);

// The core's openDocumentFile with the standard limits; a refusal to read carries the viewer's
// message for it.
core::OpenResult ReadDocumentFile(const std::filesystem::path& path);

}  // namespace tarnleaf::viewer
