// The desktop's programs and MIME defaults: finding programs, reading the default handler's
// desktop entry through xdg-mime, the editors on this system and the facts the application
// decides the default-app offer from.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/environment.h"

namespace tarnleaf::viewer {

// The first executable regular file called `name` in the absolute folders of `pathValue`.
std::optional<std::filesystem::path> FindProgramOnPath(std::string_view name,
                                                       std::string_view pathValue);

// `name` on the environment's PATH.
std::optional<std::filesystem::path> FindProgram(const Environment& environment,
                                                 std::string_view name);

// $XDG_DATA_HOME then $XDG_DATA_DIRS, with their usual defaults; only absolute folders.
std::vector<std::filesystem::path> DataFolders(const Environment& environment);

// The handler the desktop opens `mimeType` with, read from its desktop entry.
std::optional<DesktopHandler> DefaultHandlerFor(const Environment& environment,
                                                std::string_view mimeType,
                                                const std::filesystem::path& modulePath);

// LibreOffice where it is installed, and the default handler of Word documents.
EditorCandidates FindEditorCandidates(const Environment& environment,
                                      const std::filesystem::path& modulePath);

// Runs xdg-mime and dpkg-query; stops asking once `stopping` is set.
DesktopFacts CollectDesktopFacts(const Environment& environment,
                                 const std::filesystem::path& modulePath,
                                 const std::vector<std::string>& mimeTypes,
                                 const std::atomic<bool>& stopping);

}  // namespace tarnleaf::viewer
