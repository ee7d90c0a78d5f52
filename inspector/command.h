// The console inspector: one JSON report line per document, folder walks, and writing the
// sanitised package of one document.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::inspector {

// What the arguments ask for, read once: the decision to start again with huge pages and the run
// itself both go by this one reading.
struct Command {
    enum class Action : std::uint8_t {
        ShowHelp,        // the usage text on standard error, exit 0
        UsageError,      // the usage text on standard error, exit 2
        Inspect,         // a report line per file, or per file of the folder
        WriteSanitized,  // the report of files.front() and its package written to output
    };
    Action action = Action::UsageError;
    bool timing = false;
    unsigned jobs = 0;   // 0: one per processor
    std::string folder;  // Inspect: the folder to walk; empty when the files are listed
    std::string output;  // WriteSanitized: where the package goes
    // Inspect: the listed files (none when walking a folder); WriteSanitized: the one input.
    std::vector<std::string> files;
};

// Reads the arguments after the program name. Touches no file: whether the folder is one is
// found out by the run.
Command parseCommandLine(std::span<const std::string_view> args);

// Runs the command; returns the exit code.
int runInspector(const Command& command);

// Copies well-formed UTF-8 and replaces every byte that does not start such a sequence by U+FFFD.
std::string makeValidUtf8(std::string_view bytes);

}  // namespace tarnleaf::inspector
