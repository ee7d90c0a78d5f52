/*
 * Pins down how normalizeText trims and collapses white space, drops control bytes, replaces
 * malformed UTF-8 with U+FFFD and stops at a size cap. One table runs pairs of input and cap
 * through a shared loop, and two further tests cover characters that do not fit under the cap.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tarnleaf/core/outline.h"

namespace tarnleaf::core {
namespace {

struct NormalizeCase {
    std::string_view name;
    std::string_view input;
    // Counted in output bytes, not characters: with cap 4, ab plus a three-byte character would
    // need 5, so the result is ab.
    std::size_t cap;
    std::string_view expected;
};

using namespace std::string_view_literals;

// Some literals are split because a hex escape swallows the hex digits after it, so \x7F directly
// followed by b would become one escape. The sv suffix keeps the embedded NUL, where a plain
// literal converted to a view would end.
const NormalizeCase kCases[] = {
    {"empty", "", 10, ""},
    {"only white space", " \t\r\n\v\f ", 10, ""},
    {"leading and trailing dropped", "  a b  ", 10, "a b"},
    {"inner runs collapse", "a \t\n b", 10, "a b"},
    {"control bytes vanish without a space",
     "a\x01\x1F\x7F"
     "b",
     10, "ab"},
    {"control byte between spaces keeps one space", "a \x02 b", 10, "a b"},
    {"nul byte dropped", "a\0b"sv, 10, "ab"},
    {"valid two byte", "\xC3\xA9", 10, "\xC3\xA9"},
    {"valid four byte", "\xF0\x9F\x98\x80", 10, "\xF0\x9F\x98\x80"},
    {"overlong two byte lead", "\xC0\x80", 10, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three byte", "\xE0\x80\x80", 20, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", 20, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 20, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"truncated sequence consumes one byte",
     "\xE2\x82"
     "a",
     20,
     "\xEF\xBF\xBD\xEF\xBF\xBD"
     "a"},
    {"lone continuation",
     "\x80"
     "x",
     10,
     "\xEF\xBF\xBD"
     "x"},
    {"invalid lead F5", "\xF5", 10, "\xEF\xBF\xBD"},
    {"cap cuts at a character", "abcdef", 4, "abcd"},
    {"cap never splits a character", "ab\xE2\x82\xAC", 4, "ab"},
    {"cap counts the pending space", "ab cd", 3, "ab"},
    {"cap exactly fits", "ab cd", 5, "ab cd"},
    {"replacement counts three bytes", "a\xFF", 3, "a"},
    {"zero cap", "abc", 0, ""},
};

TEST(NormalizeText, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeText(c.input, c.cap), c.expected);
    }
}

TEST(NormalizeText, LongHeadingStopsBeforeSplitCharacter) {
    // 199 ASCII bytes then a three-byte character: byte 200 would fall inside it.
    std::string input(199, 'x');
    input += "\xE2\x82\xAC tail";
    const std::string out = normalizeText(input, 200);
    EXPECT_EQ(out, std::string(199, 'x'));
}

// The a uses 1 of 3 bytes and the four-byte character would end at 5, so output stops there,
// although b alone would have fitted.
TEST(NormalizeText, CapStopsRatherThanSkipping) {
    // A later short character must not be squeezed in after a long one did not fit.
    EXPECT_EQ(normalizeText("a\xF0\x9F\x98\x80"
                            "b",
                            3),
              "a");
}

}  // namespace
}  // namespace tarnleaf::core
