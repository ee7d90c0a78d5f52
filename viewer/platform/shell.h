// Starting other programs: always with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnleaf::viewer {

class Shell {
public:
    // Called once on the UI thread after a started program has exited: `failed` when it exited
    // with a non-zero status or was killed. Never called when the start itself failed, nor after
    // the message loop has stopped.
    using ProgramEnded = std::function<void(bool failed)>;

    virtual ~Shell() = default;
    // Hands a URI to the desktop's default handler.
    virtual bool OpenUri(const std::string& uri, ProgramEnded ended) = 0;
    // Starts argv[0] (looked up on PATH when it has no slash) in `workingDir`; does not wait.
    virtual bool Spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& workingDir, ProgramEnded ended) = 0;
};

}  // namespace tarnleaf::viewer
