// The freedesktop desktop-entry format as the viewer reads it: the keys it uses, value escapes,
// and the Exec line's expansion. Shared by the application, which launches editors, and the
// platform, which reads the desktop's default handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::viewer {

inline constexpr std::string_view kDesktopFileId = "tarnleaf.desktop";

// The keys of a .desktop file's main group that the viewer uses.
struct DesktopEntry {
    std::string exec;  // as written, escapes and quoting in place
    std::string name;
    bool hidden = false;
};
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text);

// A desktop entry value with its escapes (\s, \n, \t, \r, \\) undone.
std::string UnescapeDesktopValue(std::string_view value);

// The argument vector of a desktop entry's Exec line with `document` for its file field codes.
// A file code only counts as a whole argument: one inside other text or quotes could put the
// document's name into a script, so such a line is refused.
// `exec` is the value as written in the entry, escapes and quoting still in place.
std::optional<std::vector<std::string>> ExpandDesktopExec(std::string_view exec,
                                                          const std::string& document);

// `path` names this program, judged by its name or by its full path.
bool IsThisProgram(const std::filesystem::path& path, const std::filesystem::path& modulePath);

}  // namespace tarnleaf::viewer
