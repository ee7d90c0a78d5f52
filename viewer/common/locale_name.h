// The locale name the desktop reports, in the form the application resolves its language from.
#pragma once

#include <string>
#include <string_view>

namespace tarnleaf::viewer {

// A POSIX locale ("ja_JP.UTF-8", "C") in the form the host reports ("ja-JP", ""); names that
// would not fit an 85-character buffer give "".
std::string LocaleNameFromPosix(std::string_view posixLocale);

}  // namespace tarnleaf::viewer
