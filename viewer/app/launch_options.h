// The viewer's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::viewer {

struct UpdateCheckUrl {
    std::int32_t port = 0;  // 1..65535
    std::string path;       // begins with "/"
    friend bool operator==(const UpdateCheckUrl&, const UpdateCheckUrl&) = default;
};

struct LaunchOptions {
    std::vector<std::filesystem::path> files;
    bool smokeTest = false;
    std::optional<std::uint32_t> exitAfterRenderMs;
    std::optional<UpdateCheckUrl> updateCheckUrl;
    std::optional<std::int64_t> updateCheckNow;
    std::optional<std::string> updateCheckStore;
    bool diagnosticOption = false;
    std::optional<std::string> firstRunStore;
    bool help = false;     // "--help" or "-h": print the usage and exit
    bool version = false;  // "--version": print the version and exit
};

// Examines `args` (program name excluded) left to right; malformed options are ignored.
// "--trace-timing" turns the process-wide timing trace on.
LaunchOptions ParseCommandLine(const std::vector<std::string>& args);

// 1 to 64 of A-Z a-z 0-9 . _ - and not only dots.
bool IsValidStoreName(std::string_view name);

// Timing trace, exit-after-render, a diagnostic option, a test store or URL, or smoke mode.
bool IsDiagnosticRun(const LaunchOptions& options);

// Smoke tests, exit-after-render runs, runs with a test option and runs without a display use a
// headless browser; a timing trace alone does not hide the window.
bool RunsHeadless(const LaunchOptions& options, bool hasDisplay);

// The text "--help" prints.
std::string UsageText();

}  // namespace tarnleaf::viewer
