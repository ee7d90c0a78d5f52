// Looks through every attribute of every XML part of a produced package for an address that an
// editor opening the package could load: a web, FTP or file address, a network path, a drive
// path, anything holding "://" or "url(". Kept links (an external hyperlink relationship, a VML
// shape's href, both limited to http, https and mailto) and the inert kinds (namespace and type
// URIs, schema names, data-binding paths, alternative text, tooltips, font names) are allowed.
//
//   EXPECT_THAT(findLoadableAddresses(result.package), ::testing::IsEmpty());
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::testing {

// True when the value, with surrounding blanks set aside and letters folded, reads as an address.
bool looksLikeAddress(std::string_view value);

// One line per finding, "part: element/@attribute = value"; a package that cannot be read gives
// one line saying so.
std::vector<std::string> findLoadableAddresses(std::string_view package);

}  // namespace tarnleaf::testing
