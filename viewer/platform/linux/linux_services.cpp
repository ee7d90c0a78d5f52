#include "linux_services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/theme_language.h"
#include "platform/process.h"

extern char** environ;

namespace tarnleaf::windows_host {

namespace {

constexpr auto kThemeReadInterval = std::chrono::milliseconds(2000);
constexpr int kThemeQueryTimeoutMs = 1000;

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv with standard input from /dev/null; stdout goes to `stdoutFd` when given.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                   int stdoutFd, bool quiet) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (quiet) {
        if (stdoutFd < 0) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    std::vector<char*> pointers = ArgvPointers(argv);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::uint64_t SystemClock::TickMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t SystemClock::UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SystemClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<std::uint64_t> SystemClock::MsSinceProcessStart() {
    return ProcessAgeMs();
}

std::optional<std::string> ProcessEnvironment::Get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<FileStamp> StatFileStamps::Stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.writeTimeNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

bool SpawnShell::OpenUri(const std::string& uri) {
    // xdg-open would read a leading "-" as an option of its own.
    if (uri.empty() || uri.front() == '-') return false;
    return Spawn({"xdg-open", uri}, {});
}

bool SpawnShell::Spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& workingDir) {
    const pid_t pid = SpawnProcess(argv, workingDir, -1, true);
    if (pid < 0) return false;
    ReapInBackground(pid);
    return true;
}

std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = SpawnProcess(argv, {}, fds[1], true);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool finished = false;
    while (!finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd entry{fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = true;
            break;
        }
        if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

bool ColorSchemeReplyIsDark(std::string_view reply) {
    return reply.find("uint32 1>") != std::string_view::npos ||
           reply.find("'prefer-dark'") != std::string_view::npos;
}

bool LinuxDesktop::HasDisplay() const {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) return true;
    }
    return false;
}

void LinuxDesktop::ShowErrorDialog(const std::string& caption, const std::string& text) {
    // --no-markup: the text is shown as it is, never interpreted.
    const pid_t pid = SpawnProcess(
        {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text}, {}, -1, true);
    if (pid < 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

LinuxDesktop::~LinuxDesktop() {
    if (worker_.joinable()) worker_.join();
}

bool LinuxDesktop::QueryDarkTheme() const {
    // Without a session bus there is no desktop preference to ask for.
    if (auto bus = environment_.Get("DBUS_SESSION_BUS_ADDRESS"); !bus || bus->empty()) {
        return false;
    }
    auto reply = CaptureOutput(
        {"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
        kThemeQueryTimeoutMs);
    if (!reply) {
        reply = CaptureOutput({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"},
                              kThemeQueryTimeoutMs);
    }
    return reply && ColorSchemeReplyIsDark(*reply);
}

bool LinuxDesktop::SystemUsesDarkTheme() {
    const auto now = std::chrono::steady_clock::now();
    if (!lastRead_) {
        lastRead_ = now;
        dark_.store(QueryDarkTheme());
    } else if (now - *lastRead_ >= kThemeReadInterval && !querying_.load()) {
        lastRead_ = now;
        if (worker_.joinable()) worker_.join();
        querying_.store(true);
        worker_ = std::thread([this] {
            dark_.store(QueryDarkTheme());
            querying_.store(false);
        });
    }
    return dark_.load();
}

std::string LinuxDesktop::UiLocaleName() const {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) {
            return LocaleNameFromPosix(*value);
        }
    }
    return {};
}

bool BrowserWindowState::Create(const WindowOptions& options, WindowEvents& events) {
    events_ = &events;
    title_ = options.title;
    exists_ = true;
    return true;
}

void BrowserWindowState::SetMinimizedState(bool minimized) {
    if (!exists_ || minimized == minimized_) return;
    minimized_ = minimized;
    if (events_ != nullptr) events_->OnMinimizedChanged(minimized);
}

void BrowserWindowState::Destroy() {
    if (!exists_) return;
    exists_ = false;
    if (events_ != nullptr) events_->OnDestroy();
}

}  // namespace tarnleaf::windows_host
