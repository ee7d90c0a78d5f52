// The viewer's own file reader: its limits and messages differ from the core's file opener.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::viewer {

inline constexpr std::uint64_t kMaxDocumentFileBytes = 268435456;
inline constexpr std::uint64_t kReadChunkBytes = 16777216;

// The weakly canonical absolute form (links in the existing part resolved, the rest made
// absolute and lexically normal); else the absolute form; else the path unchanged.
std::filesystem::path NormalisedAbsolute(const std::filesystem::path& path);

// Reads a regular file whole (in chunks of at most 16 MiB into one buffer of its size) and
// hands the bytes to the core with the standard limits.
core::OpenResult ReadDocumentFile(const std::filesystem::path& path);

}  // namespace tarnleaf::viewer
