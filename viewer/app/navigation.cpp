#include "navigation.h"

#include <string>

#include "common/text.h"
#include "theme_language.h"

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

bool IsAllowedReaderNavigation(std::string_view uri) {
    if (EqualsAsciiIgnoreCase(uri, "about:blank")) return true;
    const std::string page = std::string(kReaderOrigin) + "reader.html";
    if (uri.size() < page.size() || !EqualsAsciiIgnoreCase(uri.substr(0, page.size()), page)) {
        return false;
    }
    const std::string_view query = uri.substr(page.size());
    return query.empty() || query == "?lang=en" || query == "?lang=ja" || query == "?lang=zh-CN";
}

std::optional<std::filesystem::path> FileUrlToPath(std::string_view uri) {
    if (uri.size() < 5 || !EqualsAsciiIgnoreCase(uri.substr(0, 5), "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !EqualsAsciiIgnoreCase(host, "localhost")) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = HexValue(rest[i + 1]);
        const int low = HexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return std::nullopt;
        path.push_back(decoded);
        i += 2;
    }
    const std::u16string units = Utf8ToWide(path);
    if (units.empty() || units.size() > kMaxPathUnits) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace tarnleaf::viewer
