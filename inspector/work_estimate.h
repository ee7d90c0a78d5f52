// How long opening a file is likely to take, as a weight for the order in which the workers of a
// walk take their files. Only the order of the work depends on it, never a report.
#pragma once

#include <cstdint>
#include <string>

namespace tarnleaf::inspector {

// Files from this size on are looked into; smaller ones weigh their size.
inline constexpr std::uint64_t kLookInsideFromBytes = 256 << 10;

// For a ZIP package of at least kLookInsideFromBytes: the sizes its central directory declares
// for its markup parts (names ending in .xml or .rels), which is what an open spends its time on;
// pictures and other binary parts are only copied. A package of 40 MB of pictures is quick, one
// of 600 KB that inflates to 30 MB of equations is not. Otherwise, and whenever the directory
// cannot be read, fileBytes. The declared sizes are claims, good enough for an order and used for
// nothing else.
std::uint64_t estimatedWork(const std::string& path, std::uint64_t fileBytes);

}  // namespace tarnleaf::inspector
