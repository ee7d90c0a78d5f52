/*
 * Decides whether a top-level navigation may go ahead by comparing its address with two fixed
 * pages.
 */
#include "navigation.h"

#include <string>

#include "common/text.h"
#include "theme_language.h"

namespace tarnleaf::viewer {
bool IsAllowedReaderNavigation(std::string_view uri) {
    if (EqualsAsciiIgnoreCase(uri, "about:blank")) return true;
    const std::string page = std::string(kReaderOrigin) + "reader.html";
    if (uri.size() < page.size() || !EqualsAsciiIgnoreCase(uri.substr(0, page.size()), page)) {
        return false;
    }
    const std::string_view query = uri.substr(page.size());
    // The whole rest must match, so "reader.html#top" is refused: "#top" equals none of these.
    return query.empty() || query == "?lang=en" || query == "?lang=ja" || query == "?lang=zh-CN";
}

}  // namespace tarnleaf::viewer
