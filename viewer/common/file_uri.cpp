#include "common/file_uri.h"

#include <string>

#include "common/text.h"

namespace tarnleaf::viewer {
namespace {

constexpr std::size_t kMaxPathUnits = 32767;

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
    std::optional<std::string> decoded = PercentUnescape(encoded);
    // An escaped NUL would end the name early wherever the system reads it.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::string& path = *decoded;
    // A Linux name is bytes: one that is not UTF-8 is still a file the user may pick or drop, as
    // on the command line; it is only measured in bytes instead of UTF-16 units.
    const std::size_t units = IsValidUtf8(path) ? Utf8ToWide(path).size() : path.size();
    if (units > kMaxPathUnits) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace tarnleaf::viewer
