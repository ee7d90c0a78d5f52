/*
 * Checks conversion between UTF-8 and UTF-16 and the case-insensitive comparisons. The two
 * directions treat bad input differently: decoding gives up the whole string, while encoding puts
 * U+FFFD in place of a lone surrogate and keeps the rest.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace tarnleaf::viewer {
namespace {

TEST(Utf8ToWide, StrictConversion) {
    // The row with an embedded NUL passes explicit lengths, because a plain literal would end at
    // the NUL.
    const std::pair<std::string, std::u16string> cases[] = {
        {"abc", u"abc"},
        {"é日", u"é日"},
        {"\xF0\x9D\x90\x80", u"\U0001D400"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"", u""},
        // Invalid input of any kind gives an empty string.
        {"\xC0\xAF", u""},          // overlong "/"
        {"\xE0\x80\xAF", u""},      // overlong three-byte form
        {"\xED\xA0\x80", u""},      // encoded surrogate
        {"\xF4\x90\x80\x80", u""},  // beyond U+10FFFF
        {"ab\xE6\x97", u""},        // truncated
        {"\x80", u""},              // stray continuation byte
        {"\xFF", u""},
        {"\xE6\x97\x41", u""},  // continuation byte missing
    };
    for (const auto& [utf8, utf16] : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_EQ(Utf8ToWide(utf8), utf16);
    }
}

TEST(WideToUtf8, ReplacesUnpairedSurrogates) {
    // In the last row the first D800 has no low half after it and becomes EF BF BD, while the
    // second pairs with DC00 to give U+10000, F0 90 80 80.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"abc", "abc"},
        {u"é日\U0001D400", "é日\xF0\x9D\x90\x80"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},
        {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
         "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(WideToUtf8(utf16), utf8);
    }
}

TEST(OrdinalCase, FoldsUnitByUnit) {
    EXPECT_TRUE(EqualsOrdinalIgnoreCase(u"/Docs/A.DOCX", u"/docs/a.docx"));
    EXPECT_TRUE(EqualsOrdinalIgnoreCase(u"/É/ß", u"/é/ß"));
    EXPECT_FALSE(EqualsOrdinalIgnoreCase(u"/a", u"/b"));
    EXPECT_FALSE(EqualsOrdinalIgnoreCase(u"/a", u"/a/"));
    EXPECT_EQ(OrdinalUpper(u'z'), u'Z');
    EXPECT_EQ(OrdinalUpper(u'é'), u'É');
    EXPECT_EQ(OrdinalUpper(u'1'), u'1');
    EXPECT_EQ(OrdinalUpper(char16_t(0xD801)), char16_t(0xD801));
    EXPECT_TRUE(EqualsAsciiIgnoreCase("zh-CN", "ZH-cn"));
    // Only A to Z fold here; é and É differ in their second UTF-8 byte.
    EXPECT_FALSE(EqualsAsciiIgnoreCase("é", "É"));
}

}  // namespace
}  // namespace tarnleaf::viewer
