// The viewer's dealings with the desktop: the facts asked once (editors, the default reader, the
// install source), the editor launch, the default-app command, the file picker and links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/file_stamps.h"
#include "platform/shell.h"
#include "reader_outlet.h"
#include "settings_store.h"
#include "system_integration.h"
#include "update_check.h"

namespace tarnleaf::viewer {

// An editor that fails this soon after its start never showed the document; a later failure
// ends a session the user already had.
inline constexpr std::uint64_t kEditorEarlyFailureMs = 5000;
inline constexpr std::string_view kEditorFailedMessage = "Tarnleaf could not start the editor.";

class DesktopActions {
public:
    // What the desktop's answers mean for the rest of the viewer is the application front's.
    class Events {
    public:
        virtual ~Events() = default;
        virtual void OnDesktopFacts() = 0;
        // The files the picker returned, empty names left out.
        virtual void OnFilesChosen(std::vector<std::filesystem::path> files) = 0;
    };

    // `modulePath` is this program's own path, kept by reference.
    DesktopActions(Desktop& desktop, Shell& shell, Clock& clock, FileStamps& fileStamps,
                   const std::filesystem::path& modulePath, const SettingsStore& store,
                   ReaderOutlet& reader, Events& events);

    // Asks the desktop, off the UI thread, for editors, handlers and the install source; once,
    // when the reader is first ready or something needs the answer earlier.
    void GatherFacts();
    // The editor on first use, when the gathered facts have not arrived yet.
    void DiscoverEditors();
    void OpenDefaultApps();
    // A start that fails is the caller's to report; a program that starts and then fails is
    // reported here when the shell tells of its end.
    LaunchOutcome LaunchEditor(const std::filesystem::path& document);
    // Launches the editor and tells the page what came of it.
    void OpenInEditor(const std::filesystem::path& document);
    void ShowOpenDialog();
    void OpenLink(std::string_view href);

    bool FactsKnown() const { return factsKnown_; }
    const EditorChoice& Editor() const { return editor_; }
    const DefaultAppState& DefaultApp() const { return defaultApp_; }
    InstallSource GetInstallSource() const { return installSource_; }

private:
    void OnFacts(DesktopFacts facts);
    Shell::ProgramEnded ReportFailedEnd(std::string_view message,
                                        std::optional<std::uint64_t> withinMs);

    Desktop& desktop_;
    Shell& shell_;
    Clock& clock_;
    FileStamps& fileStamps_;
    const std::filesystem::path& modulePath_;
    const SettingsStore& store_;
    ReaderOutlet& reader_;
    Events& events_;
    DefaultAppState defaultApp_;
    EditorChoice editor_;
    InstallSource installSource_ = InstallSource::Other;
    bool factsAsked_ = false;
    bool factsKnown_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers after the end are dropped
};

}  // namespace tarnleaf::viewer
