// Huge pages for the heap of a run that opens a large document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnleaf::inspector {

// Input files from this size on are worth a second start of the program.
inline constexpr std::uint64_t kLargeInputBytes = 256 << 10;

// The GLIBC_TUNABLES value that also asks malloc for huge pages, from the current value (null when
// unset); nothing when the current value already says what malloc should do about them.
std::optional<std::string> tunablesWithHugePages(const char* current);

// True when the run walks a folder (its documents, and the memory each worker keeps between them,
// are not known in advance) or when an argument that names an input (not the value of an option)
// is a regular file of at least kLargeInputBytes.
bool wantsHugePages(std::span<const std::string_view> args);

// Starts the program again, same arguments, with malloc's huge pages turned on, when the run wants
// them, they are not on yet and no library is preloaded. Returns only when it did not (or could
// not) start it again.
void restartWithHugePagesWhenWorthIt(char** argv, std::span<const std::string_view> args);

}  // namespace tarnleaf::inspector
