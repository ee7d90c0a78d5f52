// Starting other programs: always with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnleaf::windows_host {

class Shell {
public:
    virtual ~Shell() = default;
    // Hands a URI to the desktop's default handler.
    virtual bool OpenUri(const std::string& uri) = 0;
    // Starts argv[0] (looked up on PATH when it has no slash) in `workingDir`; does not wait.
    virtual bool Spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& workingDir) = 0;
};

}  // namespace tarnleaf::windows_host
