/*
 * Turns one request of the reader page into a response. HandleResourceRequest checks the method
 * and picks a route by prefix: a file from the assets folder, or the package held in memory. Both
 * routes check the address completely before they open or copy anything, then build a success with
 * Ok and a refusal with NotFound. The functions keep no state of their own; the served package and
 * the active tab come in with each call.
 */
#include "resource_server.h"

#include <array>
#include <utility>

#include "theme_language.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

struct AssetType {
    std::string_view suffix;
    std::string_view contentType;
};

// The comparison is by exact case, so "a.PNG" has no type and is not served. A new entry also
// needs the array size raised.
constexpr std::array<AssetType, 10> kAssetTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
}};

// "%", "\" and ":" are outside the set, so an escaped "%2e%2e/" is refused here and never decoded.
bool AllowedPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '/';
}

// Refuses a path with an empty, "." or ".." segment. A leading, trailing or doubled slash fails
// too, because it leaves an empty segment.
bool SegmentsSound(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // For the last segment slash is npos; the count is then still past the end and substr
        // stops at the end of the path.
        const std::string_view segment = path.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// 1 to 9 digits without a leading zero; returns the position after it or npos.
std::size_t ParseDecimalId(std::string_view text, std::size_t pos, std::uint32_t& out) {
    std::size_t end = pos;
    out = 0;
    // Up to ten digits are read so that a number that is too long shows up as ten and is refused
    // below. The value may wrap on the tenth digit, but nine digits, at most 999999999, fit in 32
    // bits.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - pos < 10) {
        out = out * 10 + static_cast<std::uint32_t>(text[end] - '0');
        ++end;
    }
    const std::size_t digits = end - pos;
    // The digit count is tested first, which keeps text[pos] within the text. A lone "0" is
    // refused as well, so the smallest id is 1.
    if (digits == 0 || digits > 9 || text[pos] == '0') return std::string_view::npos;
    return end;
}

ResourceResponse Ok(std::string_view contentType) {
    ResourceResponse response;
    response.status = 200;
    response.reason = "OK";
    response.headers =
        "Content-Type: " + std::string(contentType) + "\r\n" + std::string(kCommonHeaders);
    return response;
}

}  // namespace

ResourceResponse NotFound() {
    return ResourceResponse{};
}

std::string_view AssetContentType(std::string_view relativePath) {
    for (const auto& type : kAssetTypes) {
        // The path must be longer than the suffix: ".css" alone gets no type.
        if (relativePath.size() > type.suffix.size() && relativePath.ends_with(type.suffix)) {
            return type.contentType;
        }
    }
    return {};
}

ResourceResponse ServeAsset(std::string_view uri, const std::filesystem::path& assetsDir) {
    if (uri.size() > kMaxAssetUriChars || !uri.starts_with(kReaderOrigin)) return NotFound();
    std::string_view relative = uri.substr(kReaderOrigin.size());
    // The query and fragment are cut before the checks, so "reader.html?lang=ja" looks up
    // "reader.html".
    relative = relative.substr(0, relative.find_first_of("?#"));
    if (relative.empty() || relative.starts_with("pkg/")) return NotFound();
    for (char c : relative) {
        if (!AllowedPathChar(c)) return NotFound();
    }
    if (!SegmentsSound(relative)) return NotFound();
    // Decided before the disk is touched: other kinds of file cost nothing.
    const std::string_view contentType = AssetContentType(relative);
    if (contentType.empty()) return NotFound();

    AssetFile file = OpenAssetFile(assetsDir, relative, kMaxAssetBytes);
    if (!file.IsOpen()) return NotFound();
    ResourceResponse response = Ok(contentType);
    // The response takes over the opened file; its contents are not read here.
    response.file = std::move(file);
    return response;
}

// Accepts exactly origin + "pkg/3/7/document.docx", here tab 3 and generation 7, with no query
// after it.
ResourceResponse ServePackage(std::string_view uri, const PackageRequestState& state) {
    if (uri.size() > kMaxPackageUriChars) return NotFound();
    const std::string prefix = std::string(kReaderOrigin) + "pkg/";
    if (!uri.starts_with(prefix)) return NotFound();
    std::uint32_t tab = 0;
    std::uint32_t generation = 0;
    std::size_t pos = ParseDecimalId(uri, prefix.size(), tab);
    if (pos == std::string_view::npos || pos >= uri.size() || uri[pos] != '/') return NotFound();
    pos = ParseDecimalId(uri, pos + 1, generation);
    if (pos == std::string_view::npos || uri.substr(pos) != "/document.docx") return NotFound();

    const ServedPackage& served = state.served;
    // The address must name the package on offer and the active tab. An address with an earlier
    // generation is refused instead of getting the newer bytes.
    if (served.bytes.empty() || tab != served.tabId || tab != state.activeTabId ||
        generation != served.generation || served.bytes.size() > 0xFFFFFFFFULL) {
        return NotFound();
    }
    if (TimingTraceOn()) {
        TraceMark("package-served", "tab=" + std::to_string(tab) +
                                        " generation=" + std::to_string(generation) +
                                        " coreMs=" + std::to_string(state.lastCoreMs) +
                                        " bytes=" + std::to_string(served.bytes.size()));
    }
    ResourceResponse response = Ok(kPackageContentType);
    // A copy: replacing the package later cannot change a response in flight.
    response.body = served.bytes;
    return response;
}

ResourceResponse HandleResourceRequest(std::string_view method, std::string_view uri,
                                       const std::filesystem::path& assetsDir,
                                       const PackageRequestState& state) {
    if (method != "GET") return NotFound();
    const std::string prefix = std::string(kReaderOrigin) + "pkg/";
    if (uri.starts_with(prefix)) return ServePackage(uri, state);
    return ServeAsset(uri, assetsDir);
}

// Splits each line at its first colon, so "A: b:c" gives "A" and "b:c". Lines without a colon are
// dropped, and only leading spaces are taken off the value.
std::vector<std::pair<std::string, std::string>> SplitHeaderLines(std::string_view headers) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        // The last line may lack its line end. Without this break npos + 2 would wrap to 1 and the
        // loop would peel that line one character at a time.
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 2);
    }
    return out;
}

}  // namespace tarnleaf::viewer
