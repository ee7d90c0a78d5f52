// The viewer's dealings with the desktop: the default-app state, the editor a document is
// handed to, the file picker and the links it opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnleaf::windows_host {

struct DefaultAppState {
    bool available = false;
    bool packaged = false;
    std::string aumid;
    bool isDefault = false;
};

enum class EditorKind : std::uint8_t { Word = 0, LibreOffice = 1, Default = 2, Web = 3 };

struct EditorChoice {
    EditorKind kind = EditorKind::Web;
    std::string label = "Open Word for the web";
    std::string target;  // the program, or the launch address for Web
};

enum class LaunchOutcome { Launched, WebOpened, Failed };

// "word", "libreoffice", "default" or "web".
std::string_view EditorKindText(EditorKind kind);

}  // namespace tarnleaf::windows_host
