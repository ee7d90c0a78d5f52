// Facts about this process that the timing trace and the instance gate need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnleaf::viewer {

// Milliseconds between the creation of this process and now; nothing when unreadable.
std::optional<std::uint64_t> ProcessAgeMs();

// Standard output is open (a closed or missing descriptor means no trace).
bool StandardOutputPresent();

// Writes the text to standard output in one call; partial or failed writes are dropped.
void WriteStandardOutput(std::string_view text);

// Writes the text to standard error in one call.
void WriteStandardError(std::string_view text);

// The canonical path of this process's executable; empty when it cannot be read.
std::filesystem::path ModulePath();

}  // namespace tarnleaf::viewer
