/*
 * Holds FileUrlToPath to a table of URIs, each paired with the path it must give or with none for
 * a refusal. The loop first compares whether there is a path at all, then its bytes.
 */
#include "common/file_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tarnleaf::viewer {
namespace {

// Dropped files and the portal's answers go through the same decoder.
TEST(FileUrlToPath, OnlyLocalFileUrisBecomePaths) {
    // Escapes are decoded into the path, so %3F gives a '?' in the name while a bare '?' is
    // refused. The last two rows pin the length limit: 32766 letters plus the leading slash make
    // 32767 bytes and pass, one letter more is refused.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"file:///home/u/a.docx", "/home/u/a.docx"},
        {"FILE:///home/u/A.DOCX", "/home/u/A.DOCX"},
        {"file://localhost/home/u/a.docx", "/home/u/a.docx"},
        {"file://LocalHost/x%2Fy", "/x/y"},
        {"file:///home/u/my%20file%C3%A9.docx", "/home/u/my file\xC3\xA9.docx"},
        {"file:///%e2%82%ac", "/\xE2\x82\xAC"},
        {"file:///", "/"},
        {"file:///a%3Fb%23c.docx", "/a?b#c.docx"},
        {"file:///home/u/a.docx?x#y", std::nullopt},
        {"file:///x#frag", std::nullopt},
        {"file:/home/u/a.docx", std::nullopt},
        {"file://", std::nullopt},
        {"file://server/share/a.docx", std::nullopt},
        {"file:///home/u/a%00.docx", std::nullopt},
        {"file:///x%", std::nullopt},
        {"file:///home/u/a%2.docx", std::nullopt},
        {"file:///home/u/a%zz.docx", std::nullopt},
        {"file:///home/u/a%FF.docx", "/home/u/a\xFF.docx"},  // a Linux name need not be UTF-8
        {"file:relative.docx", std::nullopt},
        {"https:///home/u/a.docx", std::nullopt},
        {"file:///" + std::string(32767, 'a'), std::nullopt},
        {"file:///" + std::string(32766, 'a'), "/" + std::string(32766, 'a')},
    };
    for (const auto& [uri, path] : cases) {
        SCOPED_TRACE(uri.substr(0, 60));
        const auto got = FileUrlToPath(uri);
        // An assertion that ends the test, because the comparison below reads got and needs it to
        // hold a path.
        ASSERT_EQ(got.has_value(), path.has_value());
        if (path) {
            EXPECT_EQ(got->string(), *path);
        }
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
