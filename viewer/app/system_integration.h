// The viewer's dealings with the desktop: the default-app state, the editor a document is
// handed to, the file picker and the links it opens. Everything here is a pure decision; the
// platform layer supplies the facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/desktop_entry.h"
#include "platform/desktop.h"

namespace tarnleaf::viewer {

// Whether the viewer can offer to become the documents' handler, and whether it already is.
struct DefaultAppState {
    bool available = false;
    bool isDefault = false;
};

enum class EditorKind : std::uint8_t { Word = 0, LibreOffice = 1, Default = 2, Web = 3 };

inline constexpr std::string_view kWordForWebUrl = "https://www.office.com/launch/word";

struct EditorChoice {
    EditorKind kind = EditorKind::Web;
    std::string label = "Open Word for the web";
    std::string target = std::string(kWordForWebUrl);  // the program, or the address for Web
    std::string exec;  // Default only: the handler's command template, when it has one
};

enum class LaunchOutcome { Launched, WebOpened, Failed };

// "word", "libreoffice", "default" or "web".
std::string_view EditorKindText(EditorKind kind);

// The MIME types of the documents the desktop entry says the viewer handles.
std::vector<std::string> DocumentMimeTypes();

// "*.docx" and the like for the file picker, with upper-case twins: pickers match globs with
// letter case.
std::vector<std::string> DocumentFilePatterns();

// Available when the desktop can make the viewer the handler; default when every document
// type already opens with its desktop entry.
DefaultAppState DecideDefaultApp(const DesktopFacts& facts);

// The command that makes the viewer the handler of every document type.
std::vector<std::string> MakeDefaultCommand();

// The first usable editor: Word, LibreOffice, the default handler unless it is this program,
// else Word for the web.
EditorChoice ChooseEditor(const EditorCandidates& candidates);

// The extension of the last element of `path`, with its dot; empty when it has none.
std::string FileExtension(const std::filesystem::path& path);

// The MIME type the desktop files documents with this extension under; empty when unknown.
std::string_view MimeTypeForExtension(std::string_view extension);

// The web or mail address to hand to the browser, or nothing when the link is refused.
std::optional<std::string> FilterLink(std::string_view text);

}  // namespace tarnleaf::viewer
