#include "update_check.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "json_reader.h"
#include "tarnleaf/core/open_result.h"

namespace tarnleaf::windows_host {

void UpdateMailbox::Deliver(std::optional<std::string> result) {
    const std::lock_guard lock(mutex);
    body = std::move(result);
    ready = true;
    if (post) post();
}

void UpdateMailbox::Disconnect() {
    const std::lock_guard lock(mutex);
    post = nullptr;
}

std::optional<std::string_view> UpgradeCommand(InstallSource source) {
    switch (source) {
        case InstallSource::Winget:
            return "winget upgrade kestrelbay.Tarnleaf";
        case InstallSource::ScoopUser:
            return "scoop update tarnleaf";
        case InstallSource::ScoopGlobal:
            return "scoop update tarnleaf --global";
        case InstallSource::Chocolatey:
            return "choco upgrade tarnleaf -y";
        case InstallSource::Other:
        case InstallSource::Packaged:
            break;
    }
    return std::nullopt;
}

std::string ReleaseVersionText(const ReleaseVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

std::string ReleasePageUrl(const ReleaseVersion& version) {
    return std::string(kReleasePageBase) + ReleaseVersionText(version);
}

std::optional<ReleaseVersion> EvaluateRelease(std::string_view body,
                                              std::string_view currentVersion) {
    if (body.size() > kMaxReleaseBodyBytes) return std::nullopt;
    const auto current = ParseReleaseVersion(currentVersion);
    if (!current) return std::nullopt;
    const auto release = ParseJsonObject(body);
    if (!release) return std::nullopt;
    // Only an explicit false counts: a missing flag may mean an answer of another shape.
    for (std::string_view flag : {"draft", "prerelease"}) {
        const auto value = ReadBool(*release, flag);
        if (!value || *value) return std::nullopt;
    }
    const auto tag = ReadString(*release, "tag_name");
    if (!tag) return std::nullopt;
    const auto version = ParseReleaseVersion(*tag);
    if (!version || *version <= *current) return std::nullopt;
    return version;
}

std::string BuildUpdateMessage(const ReleaseVersion& version, InstallSource source) {
    std::string json = "{\"type\":\"update\",\"version\":";
    core::appendJsonString(json, ReleaseVersionText(version));
    if (const auto command = UpgradeCommand(source)) {
        json += ",\"command\":";
        core::appendJsonString(json, *command);
    }
    json += '}';
    return json;
}

namespace {

// Both sides of a comparison are folded alike: ASCII letters to lower case, "/" to "\".
std::string FoldPath(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '/') {
            c = '\\';
        }
    }
    return folded;
}

bool IsUnder(const std::string& foldedExe, std::string_view root, std::string_view suffix) {
    if (root.empty()) return false;
    std::string prefix = FoldPath(root);
    if (prefix.back() != '\\') prefix += '\\';
    prefix += FoldPath(suffix);
    return foldedExe.starts_with(prefix);
}

}  // namespace

InstallSource DetectInstallSource(std::string_view exePath, const EnvironmentLookup& environment,
                                  const RegularFileProbe& isFile) {
    const std::string exe = FoldPath(exePath);
    const auto value = [&](std::string_view name) { return environment(name).value_or(""); };

    const std::string localAppData = value("LOCALAPPDATA");
    const std::string programFiles = value("ProgramFiles");
    const auto chocolateyInstall = environment("ChocolateyInstall");
    const bool chocolateyMarker =
        chocolateyInstall && isFile(*chocolateyInstall + "\\lib\\tarnleaf\\tarnleaf.nupkg");

    std::string scoopRoot = value("SCOOP");
    if (const auto profile = environment("USERPROFILE"); scoopRoot.empty() && profile) {
        scoopRoot = *profile + "\\scoop";
    }
    std::string scoopGlobalRoot = value("SCOOP_GLOBAL");
    if (const auto programData = environment("ProgramData");
        scoopGlobalRoot.empty() && programData) {
        scoopGlobalRoot = *programData + "\\scoop";
    }
    // The manifest beside the program, in the folder its own path names.
    const std::size_t separator = exePath.find_last_of("\\/");
    const bool scoopManifest =
        separator != std::string_view::npos &&
        isFile(std::string(exePath.substr(0, separator + 1)) + "manifest.json");

    if (IsUnder(exe, localAppData, "Microsoft\\WinGet\\Packages\\kestrelbay.Tarnleaf_")) {
        return InstallSource::Winget;
    }
    if (IsUnder(exe, programFiles, "WinGet\\Packages\\kestrelbay.Tarnleaf_")) {
        return InstallSource::Winget;
    }
    if (chocolateyMarker && IsUnder(exe, *chocolateyInstall, "lib\\tarnleaf\\")) {
        return InstallSource::Chocolatey;
    }
    if (scoopManifest) {
        if (IsUnder(exe, scoopRoot, "apps\\tarnleaf\\")) return InstallSource::ScoopUser;
        if (IsUnder(exe, scoopGlobalRoot, "apps\\tarnleaf\\")) return InstallSource::ScoopGlobal;
    }
    return InstallSource::Other;
}

namespace {

struct BodySink {
    std::string body;
};

// Refusing the bytes (returning less than offered) ends the transfer with an error, so an
// answer over the cap never grows the buffer past it.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kMaxReleaseBodyBytes - sink->body.size()) return 0;
    sink->body.append(data, bytes);
    return bytes;
}

template <typename Value>
bool SetOption(CURL* curl, CURLoption option, Value value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

// Once per process, on whichever thread asks first; this libcurl's global set-up is
// thread-safe, and nothing ever tears it down while a worker may still run.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

}  // namespace

std::optional<std::string> FetchLatestRelease(const std::optional<UpdateCheckUrl>& testEndpoint,
                                              std::chrono::milliseconds deadline) {
    if (!CurlReady()) return std::nullopt;
    std::string url;
    const char* protocol = "https";
    if (testEndpoint) {
        if (testEndpoint->port < 1 || testEndpoint->port > 65535 ||
            !testEndpoint->path.starts_with('/')) {
            return std::nullopt;
        }
        url = "http://127.0.0.1:" + std::to_string(testEndpoint->port) + testEndpoint->path;
        protocol = "http";
    } else {
        url = kLatestReleaseUrl;
    }

    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) return std::nullopt;
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/vnd.github+json"), &curl_slist_free_all);
    if (!headers) return std::nullopt;
    const std::string userAgent(kUpdateUserAgent);
    const long deadlineMs = static_cast<long>(deadline.count() > 0 ? deadline.count() : 1);

    BodySink sink;
    CURL* handle = curl.get();
    // No cookie engine is switched on (no cookie file or jar), no content encoding is asked
    // for, so the cap counts the bytes as sent; nothing is ever authenticated.
    const bool configured =
        SetOption(handle, CURLOPT_URL, url.c_str()) &&
        SetOption(handle, CURLOPT_PROTOCOLS_STR, protocol) &&
        SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocol) &&
        SetOption(handle, CURLOPT_FOLLOWLOCATION, 0L) && SetOption(handle, CURLOPT_MAXREDIRS, 0L) &&
        SetOption(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) &&
        SetOption(handle, CURLOPT_HTTPGET, 1L) &&
        SetOption(handle, CURLOPT_USERAGENT, userAgent.c_str()) &&
        SetOption(handle, CURLOPT_HTTPHEADER, headers.get()) &&
        SetOption(handle, CURLOPT_TIMEOUT_MS, deadlineMs) &&
        SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, deadlineMs) &&
        // Signals cannot time out name resolution in a worker thread; the deadline still holds.
        SetOption(handle, CURLOPT_NOSIGNAL, 1L) && SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L) &&
        SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
        SetOption(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
        SetOption(handle, CURLOPT_MAXFILESIZE_LARGE,
                  static_cast<curl_off_t>(kMaxReleaseBodyBytes)) &&
        SetOption(handle, CURLOPT_WRITEFUNCTION, &AppendBody) &&
        SetOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&sink)) &&
        // The loopback endpoint is reached directly, whatever proxy the environment names.
        (!testEndpoint || SetOption(handle, CURLOPT_NOPROXY, "*"));
    if (!configured) return std::nullopt;

    if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        return std::nullopt;
    }
    return std::move(sink.body);
}

}  // namespace tarnleaf::windows_host
