// The small services of this platform: clock, environment, file stamps, shell, desktop, and
// the window and browser stand-ins used until a browser backend exists.
#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/desktop_entry.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/file_stamps.h"
#include "platform/main_window.h"
#include "platform/shell.h"
#include "platform/web_view.h"

namespace tarnleaf::viewer {

class SystemClock final : public Clock {
public:
    std::uint64_t TickMs() override;
    std::int64_t UnixSeconds() override;
    void SleepMs(std::uint32_t ms) override;
    std::optional<std::uint64_t> MsSinceProcessStart() override;
};

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> Get(std::string_view name) const override;
};

class StatFileStamps final : public FileStamps {
public:
    std::optional<FileStamp> Stamp(const std::filesystem::path& path) override;
};

// Detached programs start in a session of their own with default signal handling, and inherit
// no descriptor beyond standard input (/dev/null), output and error. With an `io`, a program's
// end is watched through a pidfd on that loop and told to the caller there; otherwise (or where
// the kernel has no pidfd) a thread of its own only reaps it.
class SpawnShell final : public Shell {
public:
    explicit SpawnShell(asio::io_context* io = nullptr) : io_(io) {}
    bool OpenUri(const std::string& uri, ProgramEnded ended) override;
    bool Spawn(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
               ProgramEnded ended) override;

private:
    asio::io_context* io_ = nullptr;
};

// "(<<uint32 1>>,)" from the desktop portal, or "'prefer-dark'" from GNOME's settings.
bool ColorSchemeReplyIsDark(std::string_view reply);

// The first executable regular file called `name` in the absolute folders of `pathValue`.
std::optional<std::filesystem::path> FindProgramOnPath(std::string_view name,
                                                       std::string_view pathValue);

// The picker programs' command lines and the reading of what they print.
std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileChooserRequest& request,
                                         std::string_view separator);
std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileChooserRequest& request,
                                          const std::string& startFolder);
std::vector<std::filesystem::path> SplitPickerOutput(std::string_view output,
                                                     std::string_view separator);

// The local path a "file://" URI from the desktop portal names: its host empty or "localhost",
// its path absolute and percent-decoded. Anything else, or a decoded NUL, gives nothing.
std::optional<std::filesystem::path> LocalPathFromFileUri(std::string_view uri);
// Where the portal answers a request: its sender's unique name (":1.42") becomes "1_42".
std::string PortalRequestPath(std::string_view uniqueName, std::string_view token);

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
    DesktopFacts CollectFacts(const std::filesystem::path& modulePath,
                              const std::vector<std::string>& mimeTypes);
    std::optional<std::filesystem::path> FindProgram(std::string_view name) const;
    std::vector<std::filesystem::path> DataFolders() const;
    void Answer(FilesChosen done, FileChooserResult result,
                std::vector<std::filesystem::path> files);
    struct PickerAnswer {
        FileChooserResult result = FileChooserResult::Cancelled;
        std::vector<std::filesystem::path> files;
    };
    // Nothing when no portal is on the session bus at `address`.
    std::optional<PickerAnswer> AskPortal(const std::string& address,
                                          const FileChooserRequest& request);
    PickerAnswer RunPickerProgram(const std::vector<std::string>& argv,
                                  const std::string& separator);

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
    std::mutex pickerMutex_;
    pid_t pickerPid_ = -1;  // guarded by pickerMutex_; -1 once reaped or not running
};

// Stands in for the browser's window: it exists from Create to Destroy; the browser backend
// reports when its window is minimised or shown again.
class BrowserWindowState final : public MainWindow {
public:
    bool Create(const WindowOptions& options, WindowEvents& events) override;
    bool Exists() const override { return exists_; }
    void SetTitle(const std::string& title) override { title_ = title; }
    bool IsMinimized() const override { return minimized_; }
    void Restore() override {}
    void BringToFront() override {}
    void Destroy() override;
    // The browser reported its window minimised or shown again.
    void SetMinimizedState(bool minimized);

private:
    WindowEvents* events_ = nullptr;
    bool exists_ = false;
    bool minimized_ = false;
    std::string title_;
};

// Runs argv with a deadline and returns what it printed; nothing on failure.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace tarnleaf::viewer
