// What the viewer asks of the desktop session: display, dialogs, colour scheme, UI locale,
// editors, the file picker, the document types' handlers and the install source.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::viewer {

// The editors the desktop offers for Word documents; empty or false when not found.
struct EditorCandidates {
    std::string wordPath;
    std::string libreOfficePath;
    std::string defaultHandlerPath;  // the handler's program
    std::string defaultHandlerName;  // its friendly name; may be empty
    std::string defaultHandlerExec;  // its command template, when the desktop describes one
    bool defaultHandlerIsSelf = false;
};

// The program the desktop starts for one kind of file.
struct DesktopHandler {
    std::string program;  // an existing file
    std::string exec;     // the command template with its field codes; may be empty
    std::string name;
    bool isSelf = false;
};

// What the desktop knows about editors, the document types' handlers and how this program was
// installed. Gathering it runs other programs, so it happens off the UI thread.
struct DesktopFacts {
    EditorCandidates editors;
    // xdg-mime can be run and this program's desktop entry is installed, so it can be made the
    // handler of the document types.
    bool canSetDefault = false;
    // The desktop file ID each asked type opens with, in the order asked; "" when none.
    std::vector<std::string> defaultHandlers;
    // What "dpkg-query -S" printed for this program, when it named an owning package.
    std::optional<std::string> packageOwner;
};

struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;  // globs such as "*.docx"
};

struct FileChooserRequest {
    std::string title;
    std::vector<FileFilter> filters;
};

enum class FileChooserResult { Chosen, Cancelled, Unavailable };

// Runs later on the UI thread, never inside the call that asked.
using FilesChosen =
    std::function<void(FileChooserResult result, std::vector<std::filesystem::path> files)>;

class Desktop {
public:
    virtual ~Desktop() = default;
    // A graphical session exists that windows and dialogs can appear on.
    virtual bool HasDisplay() const = 0;
    // A modal error dialog; returns when the user dismissed it (or at once when none can show).
    virtual void ShowErrorDialog(const std::string& caption, const std::string& text) = 0;
    // The desktop prefers a dark colour scheme; unreadable counts as light.
    virtual bool SystemUsesDarkTheme() = 0;
    // The user's UI locale in the form "ja-JP"; empty when unknown.
    virtual std::string UiLocaleName() const = 0;
    // Gathers the facts above for `mimeTypes`; `done` runs later on the UI thread (a fake may
    // run it at once). `modulePath` is this program.
    virtual void GatherFacts(const std::filesystem::path& modulePath,
                             std::vector<std::string> mimeTypes,
                             std::function<void(DesktopFacts facts)> done) = 0;
    // `modulePath` is this program, which never counts as an editor.
    virtual EditorCandidates FindEditorCandidates(const std::filesystem::path& modulePath) = 0;
    virtual std::optional<DesktopHandler> DefaultHandlerFor(
        std::string_view mimeType, const std::filesystem::path& modulePath) = 0;
    // A multi-select picker of existing files; must not block the UI thread.
    virtual void ChooseFiles(const FileChooserRequest& request, FilesChosen done) = 0;
};

}  // namespace tarnleaf::viewer
