// The opt-in check for a newer release: the pieces that need no application object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "launch_options.h"
#include "platform/http_client.h"
#include "settings.h"
#include "version.h"

namespace tarnleaf::viewer {

inline constexpr std::string_view CurrentVersion = kProductVersion;

inline constexpr std::string_view kLatestReleaseUrl =
    "https://api.github.com/repos/kestrelbay/tarnleaf/releases/latest";
inline constexpr std::string_view kReleasePageBase =
    "https://github.com/kestrelbay/tarnleaf/releases/tag/v";
inline constexpr std::string_view kUpdateUserAgent = "Tarnleaf-update-check";
inline constexpr std::size_t kMaxReleaseBodyBytes = 1048576;
inline constexpr std::int64_t kUpdateIntervalSeconds = 86400;
inline constexpr std::chrono::milliseconds kUpdateDeadline{30000};

enum class InstallSource : std::uint8_t {
    Other = 0,   // no package manager installed this program: no upgrade command
    Debian = 1,  // the Debian package "tarnleaf" owns the executable
};

// Shared by the UI thread and the one worker; the worker fills it, the UI thread empties it.
struct UpdateMailbox {
    std::mutex mutex;
    bool ready = false;
    std::optional<std::string> body;
    // Tells the UI thread a result is waiting. Called under `mutex`, so once Disconnect has
    // returned no worker can reach an application or loop that is going away.
    std::function<void()> post;

    // The worker's side: leaves the result and tells the UI thread, if anyone still listens.
    void Deliver(std::optional<std::string> result);
    // The application's side, when it is destroyed.
    void Disconnect();
};

// "sudo apt install --only-upgrade tarnleaf" for Debian; nothing for Other.
std::optional<std::string_view> UpgradeCommand(InstallSource source);

// "1.2.3": decimal, no "v", no leading zeros.
std::string ReleaseVersionText(const ReleaseVersion& version);

// The release's web page, where the user reads about it and downloads it.
std::string ReleasePageUrl(const ReleaseVersion& version);

// The latest-release answer, read as untrusted JSON: the release it names when it is a
// published, stable release newer than `currentVersion`; nothing otherwise.
std::optional<ReleaseVersion> EvaluateRelease(std::string_view body,
                                              std::string_view currentVersion);

// {"type":"update","version":...[,"command":...]}
std::string BuildUpdateMessage(const ReleaseVersion& version, InstallSource source);

// Debian when "dpkg-query -S <executable>" printed a line naming the package "tarnleaf" as an
// owner; Other for no output (no dpkg, or no package owns the file) or another owner.
InstallSource InstallSourceFromPackageOwner(const std::optional<std::string>& dpkgQueryOutput);

// One GET of the latest release: HTTPS to the project's API, or plain HTTP to 127.0.0.1 when
// a test endpoint is given. The body of a 200 answer of at most 1 MiB that arrived within
// `deadline`; nothing on any failure. Blocks; meant for the worker thread.
std::optional<std::string> FetchLatestRelease(HttpClient& http,
                                              const std::optional<UpdateCheckUrl>& testEndpoint,
                                              std::chrono::milliseconds deadline = kUpdateDeadline);

}  // namespace tarnleaf::viewer
