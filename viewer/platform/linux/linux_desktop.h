// The desktop as the application sees it: display, theme, locale, error dialog, handlers and
// the file picker, which asks the portal first and a picker program second.
#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/linux/dialog_picker.h"

namespace tarnleaf::viewer {

// "(<<uint32 1>>,)" from the desktop portal, or "'prefer-dark'" from GNOME's settings.
bool ColorSchemeReplyIsDark(std::string_view reply);

// The colour scheme is asked of the desktop by running its command-line tools, which can be
// slow: after the first answer, refreshes run on a worker so the UI thread never waits. The
// file picker is the desktop portal's, or else a program of its own; either is waited for on a
// worker that posts its answer to `io`.
class LinuxDesktop final : public Desktop {
public:
    explicit LinuxDesktop(const Environment& environment, asio::io_context* io = nullptr)
        : environment_(environment), io_(io) {}
    ~LinuxDesktop() override;
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;
    bool HasDisplay() const override;
    void ShowErrorDialog(const std::string& caption, const std::string& text) override;
    bool SystemUsesDarkTheme() override;
    std::string UiLocaleName() const override;
    // Runs xdg-mime and dpkg-query on a worker; the answer is posted to `io` (or given at once
    // without one).
    void GatherFacts(const std::filesystem::path& modulePath, std::vector<std::string> mimeTypes,
                     std::function<void(DesktopFacts)> done) override;
    EditorCandidates FindEditorCandidates(const std::filesystem::path& modulePath) override;
    std::optional<DesktopHandler> DefaultHandlerFor(
        std::string_view mimeType, const std::filesystem::path& modulePath) override;
    // Without an `io` to answer on, or with a picker already open, the answer is Unavailable
    // or Cancelled respectively.
    void ChooseFiles(const FileChooserRequest& request, FilesChosen done) override;

private:
    bool QueryDarkTheme() const;
    void Answer(FilesChosen done, FileChooserResult result,
                std::vector<std::filesystem::path> files);

    const Environment& environment_;
    asio::io_context* io_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> lastRead_;
    std::atomic<bool> dark_{false};
    std::atomic<bool> querying_{false};
    std::thread worker_;
    std::thread pickerWorker_;
    std::thread factsWorker_;
    std::atomic<bool> pickerOpen_{false};
    std::atomic<bool> stopping_{false};  // the destructor has begun: open pickers end
    DialogPicker dialogs_{stopping_};
};

}  // namespace tarnleaf::viewer
