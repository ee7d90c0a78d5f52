// The viewer's identity, shared by the window, the reader's host message and the desktop files.
#pragma once

#include <string_view>

namespace tarnleaf::windows_host {

inline constexpr std::string_view kProductName = "Tarnleaf";
inline constexpr std::string_view kProductVersion = "0.5.0";
inline constexpr std::string_view kFileDescription = "Tarnleaf document viewer";
inline constexpr std::string_view kApplicationId = "Tarnleaf.Reader";

}  // namespace tarnleaf::windows_host
