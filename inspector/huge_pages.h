// Huge pages for the heap of a run that opens a large document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command.h"

namespace tarnleaf::inspector {

// Input files from this size on are worth a second start of the program.
inline constexpr std::uint64_t kLargeInputBytes = 256 << 10;

// The GLIBC_TUNABLES value that also asks malloc for huge pages, from the current value (null when
// unset); nothing when the current value already says what malloc should do about them.
std::optional<std::string> tunablesWithHugePages(const char* current);

// True when the command walks a folder (its documents, and the memory each worker keeps between
// them, are not known in advance) or opens an input that is a regular file of at least
// kLargeInputBytes. Help and usage errors want nothing: they open no document.
bool wantsHugePages(const Command& command);

// Starts the program again, same arguments, with malloc's huge pages turned on, when the command
// wants them, they are not on yet and no library is preloaded. Returns only when it did not (or
// could not) start it again.
void restartWithHugePagesWhenWorthIt(char** argv, const Command& command);

}  // namespace tarnleaf::inspector
