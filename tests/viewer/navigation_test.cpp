/*
 * Checks which addresses the reader view may navigate to, as a table of addresses with the
 * expected verdict for each.
 */
#include <gtest/gtest.h>

#include <string>

#include "navigation.h"

namespace tarnleaf::viewer {
namespace {

TEST(IsAllowedReaderNavigation, Table) {
    // Scheme, host and path match without regard to case, while the query must equal one of the
    // accepted spellings: READER.HTML?lang=en passes, lang=zh-cn does not. A bare question mark
    // and an added fragment are refused as well.
    const std::pair<std::string, bool> cases[] = {
        {"https://tarnleaf.invalid/reader.html", true},
        {"https://tarnleaf.invalid/reader.html?lang=en", true},
        {"https://tarnleaf.invalid/reader.html?lang=ja", true},
        {"https://tarnleaf.invalid/reader.html?lang=zh-CN", true},
        {"HTTPS://Tarnleaf.Invalid/READER.HTML?lang=en", true},
        {"about:blank", true},
        {"ABOUT:BLANK", true},
        {"https://tarnleaf.invalid/reader.html?lang=fr", false},
        {"https://tarnleaf.invalid/reader.html?lang=EN", false},  // the query is exact
        {"https://tarnleaf.invalid/reader.html?lang=zh-cn", false},
        {"https://tarnleaf.invalid/reader.html#top", false},
        {"https://tarnleaf.invalid/reader.html?lang=en#top", false},
        {"https://tarnleaf.invalid/reader.html?lang=en&x=1", false},
        {"https://tarnleaf.invalid/reader.html?", false},
        {"https://tarnleaf.invalid/reader.htmlx", false},
        {"https://tarnleaf.invalid/other.html", false},
        {"https://tarnleaf.invalid/", false},
        {"https://example.org/reader.html", false},
        {"about:blank#x", false},
        {"about:srcdoc", false},
        {"file:///home/u/a.docx", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases) {
        // Names the address in a failure message, which would otherwise show only two booleans.
        SCOPED_TRACE(uri);
        EXPECT_EQ(IsAllowedReaderNavigation(uri), allowed);
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
