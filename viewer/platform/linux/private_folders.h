// Per-user folders: the runtime folder of the instance channel and the settings folder.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.h"

namespace tarnleaf::viewer {

// Creates `folder` with mode 0700 when missing and checks that it is a real folder (not a
// link) owned by this user that nobody else can enter. Nothing when that does not hold.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR/tarnleaf, or a private folder under /tmp when the variable is unset.
std::optional<std::filesystem::path> InstanceChannelFolder(const Environment& environment);

// $XDG_CONFIG_HOME/tarnleaf, or ~/.config/tarnleaf.
std::optional<std::filesystem::path> SettingsFolder(const Environment& environment);

}  // namespace tarnleaf::viewer
