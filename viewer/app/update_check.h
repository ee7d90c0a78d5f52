// The opt-in check for a newer release: the pieces that need no application object.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tarnleaf::windows_host {

enum class InstallSource : std::uint8_t {
    Other = 0,
    Packaged = 1,
    Winget = 2,
    ScoopUser = 3,
    ScoopGlobal = 4,
    Chocolatey = 5,
};

// Shared by the UI thread and the one worker; the worker fills it, the UI thread empties it.
struct UpdateMailbox {
    std::mutex mutex;
    bool ready = false;
    std::optional<std::string> body;
};

}  // namespace tarnleaf::windows_host
