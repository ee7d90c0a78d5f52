#include "common/file_uri.h"

#include <string>

#include "common/text.h"

namespace tarnleaf::viewer {
namespace {

constexpr std::size_t kMaxPathUnits = 32767;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::filesystem::path> FileUrlToPath(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() ||
        !EqualsAsciiIgnoreCase(uri.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const std::string_view rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualsAsciiIgnoreCase(host, "localhost")) return std::nullopt;
    const std::string_view encoded = rest.substr(slash);
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // A Linux name is bytes: one that is not UTF-8 is still a file the user may pick or drop, as
    // on the command line; it is only measured in bytes instead of UTF-16 units.
    const std::size_t units = IsValidUtf8(path) ? Utf8ToWide(path).size() : path.size();
    if (units > kMaxPathUnits) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace tarnleaf::viewer
