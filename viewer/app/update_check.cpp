/*
 * Carries a release check from the request to the message for the page. FetchLatestRelease obtains
 * the body, UpdateMailbox hands it between threads, EvaluateRelease decides whether it names a
 * newer release, and BuildUpdateMessage reports that release with an upgrade command if the
 * install source has one. Failures become an empty optional, so the reason for one is not passed
 * on.
 */
#include "update_check.h"

#include <memory>
#include <utility>

#include "json_reader.h"
#include "tarnleaf/core/open_result.h"

namespace tarnleaf::viewer {

// An empty result also sets ready, so the UI thread learns that a failed check has ended. The
// callback runs with the non-recursive mutex held and must not lock this mailbox itself.
void UpdateMailbox::Deliver(std::optional<std::string> result) {
    const std::lock_guard lock(mutex);
    body = std::move(result);
    ready = true;
    if (post) post();
}

// Blocks while a Deliver is in progress. A later Deliver still stores its result but notifies no
// one.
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
    // The size limit is applied before parsing, whichever way the body was obtained.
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
    // An equal version is refused too, so a user already on the latest release gets no message.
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
        // The separator is a colon followed by a space, so the colon before an architecture does
        // not end the list. "libfoo, tarnleaf:amd64: /usr/bin/x" yields "libfoo, tarnleaf:amd64";
        // the second name then loses its leading space and ":amd64", and matches.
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

std::optional<std::string> FetchLatestRelease(HttpClient& http,
                                              const std::optional<UpdateCheckUrl>& testEndpoint,
                                              std::chrono::milliseconds deadline) {
    HttpGet request;
    if (testEndpoint) {
        // Without the leading slash the path would run into the port: port 80 with path "80/x"
        // would address port 8080.
        if (testEndpoint->port < 1 || testEndpoint->port > 65535 ||
            !testEndpoint->path.starts_with('/')) {
            return std::nullopt;
        }
        request.url = "http://127.0.0.1:" + std::to_string(testEndpoint->port) + testEndpoint->path;
        request.protocol = "http";
        // The loopback endpoint is reached directly, whatever proxy the environment names.
        request.bypassProxy = true;
    } else {
        request.url = kLatestReleaseUrl;
    }
    request.headers = {"Accept: application/vnd.github+json"};
    request.userAgent = kUpdateUserAgent;
    request.deadline = deadline;
    request.maxBodyBytes = kMaxReleaseBodyBytes;
    auto answer = http.Get(request);
    if (!answer || answer->status != 200) return std::nullopt;
    // Moved out because the body can be as large as 1 MiB, and the local answer is not used again.
    return std::move(answer->body);
}

}  // namespace tarnleaf::viewer
