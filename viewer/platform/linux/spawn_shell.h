// The shell of this platform: links go to xdg-open, editors start detached.
#pragma once

#include <asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace tarnleaf::viewer {

// Detached programs start in a session of their own with default signal handling, and inherit
// no descriptor beyond standard input (/dev/null), output and error. With an `io`, a program's
// end is watched through a pidfd on that loop and told to the caller there; otherwise (or where
// the kernel has no pidfd) a thread of its own only reaps it.
class SpawnShell final : public Shell {
public:
    explicit SpawnShell(asio::io_context* io = nullptr) : io_(io) {}
    bool OpenUri(const std::string& uri, ProgramEnded ended) override;
    bool Spawn(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
               ProgramEnded ended) override;

private:
    asio::io_context* io_ = nullptr;
};

}  // namespace tarnleaf::viewer
