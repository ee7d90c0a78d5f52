/*
 * Cuts encoding and modifier from a POSIX locale name and swaps underscores for hyphens:
 * "sr_RS.UTF-8@latin" becomes "sr-RS".
 */
#include "common/locale_name.h"

namespace tarnleaf::viewer {

std::string LocaleNameFromPosix(std::string_view posixLocale) {
    if (posixLocale == "C" || posixLocale == "POSIX") return {};
    std::string name(posixLocale.substr(0, posixLocale.find_first_of(".@")));
    // Checked again because "C.UTF-8" is plain "C" only after the cut.
    if (name == "C" || name == "POSIX" || name.size() >= 85) return {};
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

}  // namespace tarnleaf::viewer
