// The console inspector: one JSON report line per document, folder walks, and writing the
// sanitised package of one document.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnleaf::inspector {

// Runs the inspector over the arguments after the program name; returns the exit code.
int runInspector(std::span<const std::string_view> args);

// Copies well-formed UTF-8 and replaces every byte that does not start such a sequence by U+FFFD.
std::string makeValidUtf8(std::string_view bytes);

}  // namespace tarnleaf::inspector
