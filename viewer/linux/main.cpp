// Process entry of the viewer: parse the command line, pass the single-instance gate, run.
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets_location.h"
#include "platform/linux/asio_event_loop.h"
#include "platform/linux/browser_window_state.h"
#include "platform/linux/chromium_web_view.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/file_settings_hive.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/private_folders.h"
#include "platform/linux/spawn_shell.h"
#include "platform/linux/system_services.h"
#include "platform/linux/unix_instance_channel.h"
#include "platform/process.h"
#include "single_instance.h"
#include "tarnleaf_app.h"
#include "theme_language.h"
#include "timing_trace.h"
#include "version.h"

namespace tarnleaf::viewer {
namespace {

// Stands in for the hive when no private settings folder can exist: nothing is kept.
class NoSettingsHive final : public SettingsHive {
public:
    std::optional<HiveValue> ReadValue(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    bool WriteValues(std::string_view,
                     const std::vector<std::pair<std::string, HiveValue>>&) override {
        return false;
    }
};

// The kept browser profile: $XDG_DATA_HOME/tarnleaf/browser, else ~/.local/share, else
// beside the executable.
std::filesystem::path BrowserProfileFolder(const Environment& environment,
                                           const std::filesystem::path& modulePath) {
    std::filesystem::path base;
    if (auto data = environment.Get("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
        base = *data;
    } else if (auto home = environment.Get("HOME"); home && !home->empty() && (*home)[0] == '/') {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else {
        base = modulePath.parent_path();
    }
    const std::filesystem::path folder = base / "tarnleaf" / "browser";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    return folder;
}

// The window's first paint uses the stored theme, so it does not flash the desktop's scheme.
ThemeChoice SavedTheme(SettingsHive& hive) {
    const auto text = ReadHiveString(hive, kSettingsKey, "Theme", kPreferenceBufferBytes);
    return text ? ThemeFromText(*text) : ThemeChoice::System;
}

bool WriteAllToFd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int RunViewer(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    LaunchOptions options = ParseCommandLine(args);
    // Asked for text, not a viewer: no gate, no display, no browser.
    if (options.help || options.version) {
        const std::string text =
            options.help ? UsageText() : "tarnleaf " + std::string(kProductVersion) + "\n";
        return WriteAllToFd(STDOUT_FILENO, text) ? 0 : 1;
    }
    TraceMark("process-start");
    const std::filesystem::path modulePath = ModulePath();

    AsioEventLoop loop;
    SystemClock clock;
    ProcessEnvironment environment;

    // Without its page the viewer could only show an empty browser; say why and stop.
    if (auto missing = MissingReaderPage(ResolveAssetsDir(environment, modulePath))) {
        WriteStandardError((options.smokeTest ? "Tarnleaf Windows smoke: FAIL: " : "tarnleaf: ") +
                           *missing + "\n");
        return 1;
    }

    std::unique_ptr<UnixInstanceChannel> channel;
    if (TakesPartInGate(options, modulePath)) {
        if (auto folder = InstanceChannelFolder(environment)) {
            channel = std::make_unique<UnixInstanceChannel>(loop.Context(), *folder,
                                                            InstanceBaseName(modulePath));
            if (RunSingleInstanceGate(*channel, clock, options) == GateOutcome::Forwarded) {
                return 0;
            }
        }
    }

    std::unique_ptr<SettingsHive> hive;
    if (auto folder = SettingsFolder(environment)) {
        hive = std::make_unique<FileSettingsHive>(*folder);
    } else {
        hive = std::make_unique<NoSettingsHive>();
    }
    BrowserWindowState window;
    LinuxDesktop desktop(environment, &loop.Context());
    // Smoke, exit-after-render and test runs and runs without a display use a headless browser
    // on a throw-away profile; every other run gets an app window on the kept profile.
    const bool headless = RunsHeadless(options, desktop.HasDisplay());
    ChromiumOptions browser;
    browser.additionalArguments =
        AdditionalBrowserArguments(environment.Get("TARNLEAF_BROWSER_PROFILE"));
    browser.runningAsRoot = ::geteuid() == 0;
    browser.readerOrigin = std::string(kReaderOrigin);
    if (!headless) {
        browser.headless = false;
        browser.temporaryProfile = false;
        browser.profileDir = BrowserProfileFolder(environment, modulePath);
        browser.windowBackground =
            ThemeBackground(EffectiveTheme(SavedTheme(*hive), desktop.SystemUsesDarkTheme()));
        browser.windowWidth = kClientWidth;
        browser.windowHeight = kClientHeight;
        browser.onWindowClosed = [&window] {
            if (window.Exists()) window.Destroy();
        };
        browser.onMinimizedChanged = [&window](bool minimized) {
            window.SetMinimizedState(minimized);
        };
    }
    ChromiumWebViewFactory webViews(loop.Context(), browser);
    SpawnShell shell(&loop.Context());
    StatFileStamps fileStamps;
    // Static: a detached update worker may still be asking when this function returns.
    static CurlHttpClient http;
    PlatformServices platform{loop,       window,
                              webViews,   *hive,
                              clock,      environment,
                              desktop,    shell,
                              fileStamps, channel && channel->Owns() ? channel.get() : nullptr,
                              modulePath, &http};
    int exitCode = 0;
    {
        TarnleafApp app(std::move(options), platform);
        exitCode = app.Run(ShowCommand::Normal);
    }
    if (channel) channel->Release();
    return exitCode;
}

}  // namespace
}  // namespace tarnleaf::viewer

int main(int argc, char** argv) {
    // A peer that hangs up must not kill the viewer while it answers.
    std::signal(SIGPIPE, SIG_IGN);
    return tarnleaf::viewer::RunViewer(argc, argv);
}
