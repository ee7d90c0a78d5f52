#include <gtest/gtest.h>

#include <string>

#include "navigation.h"

namespace tarnleaf::viewer {
namespace {

TEST(IsAllowedReaderNavigation, Table) {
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
        SCOPED_TRACE(uri);
        EXPECT_EQ(IsAllowedReaderNavigation(uri), allowed);
    }
}

TEST(FileUrlToPath, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"file:///home/u/a.docx", "/home/u/a.docx"},
        {"FILE:///home/u/A.DOCX", "/home/u/A.DOCX"},
        {"file://localhost/home/u/a.docx", "/home/u/a.docx"},
        {"file:/home/u/a.docx", "/home/u/a.docx"},
        {"file:///home/u/my%20file%C3%A9.docx", "/home/u/my file\xC3\xA9.docx"},
        {"file:///home/u/a.docx?x#y", "/home/u/a.docx"},
        {"file://server/share/a.docx", std::nullopt},
        {"file:///home/u/a%00.docx", std::nullopt},
        {"file:///home/u/a%2.docx", std::nullopt},
        {"file:///home/u/a%zz.docx", std::nullopt},
        {"file:///home/u/a%FF.docx", std::nullopt},  // not UTF-8
        {"file:relative.docx", std::nullopt},
        {"https:///home/u/a.docx", std::nullopt},
        {"file:///" + std::string(32767, 'a'), std::nullopt},
        {"file:///" + std::string(32766, 'a'), "/" + std::string(32766, 'a')},
    };
    for (const auto& [uri, path] : cases) {
        SCOPED_TRACE(uri.substr(0, 60));
        const auto got = FileUrlToPath(uri);
        ASSERT_EQ(got.has_value(), path.has_value());
        if (path) {
            EXPECT_EQ(got->string(), *path);
        }
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
