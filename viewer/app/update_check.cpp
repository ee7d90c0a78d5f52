#include "update_check.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "json_reader.h"
#include "tarnleaf/core/open_result.h"

namespace tarnleaf::viewer {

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
        case InstallSource::Debian:
            return "sudo apt install --only-upgrade tarnleaf";
        case InstallSource::Other:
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

InstallSource InstallSourceFromPackageOwner(const std::optional<std::string>& dpkgQueryOutput) {
    if (!dpkgQueryOutput) return InstallSource::Other;
    // Lines read "package[:arch][, package...]: path"; a diversion line names no owner.
    std::string_view rest = *dpkgQueryOutput;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t colonSpace = line.find(": ");
        if (colonSpace == std::string_view::npos || line.starts_with("diversion by ")) continue;
        std::string_view packages = line.substr(0, colonSpace);
        while (!packages.empty()) {
            const std::size_t comma = packages.find(',');
            std::string_view name = packages.substr(0, comma);
            packages =
                comma == std::string_view::npos ? std::string_view() : packages.substr(comma + 1);
            while (name.starts_with(' '))
                name.remove_prefix(1);
            name = name.substr(0, name.find(':'));
            if (name == "tarnleaf") return InstallSource::Debian;
        }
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

}  // namespace tarnleaf::viewer
