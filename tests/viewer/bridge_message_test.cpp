/*
 * Pins down how text posted by the reader page becomes a checked request, and the exact text of
 * the messages built in reply to the page. The tests follow the path in order: ParseJsonObject and
 * ParseJsonStringLiteral read JSON, ReadWebMessage accepts an object or a string holding one,
 * ReadId takes a checked number out of a message, and DecodeReaderRequest turns the message into a
 * request. IsReaderSource and the Build functions are checked on their own. Where a test runs
 * through a table, SCOPED_TRACE names the failing row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bridge.h"
#include "json_reader.h"

namespace tarnleaf::viewer {
namespace {

// Puts depth arrays one inside the other within an object, so Nest(2) is {"type":"x","a":[[]]}.
// The object itself is not counted in depth.
std::string Nest(std::size_t depth) {
    return "{\"type\":\"x\",\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Each row gives a whole text and whether it parses; the values are not looked at here. The
// nesting limit is 16 levels below the outermost object: Nest(16) passes with 17 containers in
// all, and the accepted mixed row counts 8 arrays, 1 object and 7 arrays as 16.
TEST(ParseJsonObject, AcceptsAndRefusesTexts) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{ } \n", true},
        {"{\"a\":1,\"b\":[1,2,{\"c\":null}],\"d\":{}}", true},
        {"{\"a\":true,\"b\":false,\"c\":null}", true},
        {"{\"a\":[]}", true},
        {"", false},
        {"[]", false},      // not an object
        {"\"{}\"", false},  // a string is not an object
        {"{} {}", false},   // two values
        {"{}x", false},
        {"{\"a\":1,}", false},    // trailing comma
        {"{\"a\":[1,]}", false},  // trailing comma in an array
        {"{,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},  // key must be a string
        {"{\"a\":tru}", false},
        {"{\"a\":True}", false},
        {"{\"a\":1", false},
        {"{\"a\":\"x}", false},       // unterminated string
        {"{\"a\":\"\x01\"}", false},  // control byte
        {"{\"a\":\"\t\"}", false},
        {"\v{}", false},  // vertical tab is not whitespace
        {"{\"a\":'x'}", false},
        {Nest(16), true},
        {Nest(17), false},
        {"{\"a\":" + std::string(8, '[') + "{\"b\":" + std::string(7, '[') + std::string(7, ']') +
             "}" + std::string(8, ']') + "}",
         true},  // objects and arrays both count: 16 levels
        {"{\"a\":" + std::string(8, '[') + "{\"b\":" + std::string(8, '[') + std::string(8, ']') +
             "}" + std::string(8, ']') + "}",
         false},  // 17 levels
        {"{\"a\":[" + Nest(16) + "]}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseJsonObject(c.text).has_value(), c.ok);
    }
}

// Wraps each number in an object, since ParseJsonObject takes nothing else at the top. Values are
// compared exactly, which works because the accepted ones are all exact in binary, such as 2.5 and
// 0.125. -0 compares equal to 0, so the sign of zero is not checked.
TEST(ParseJsonObject, NumberGrammar) {
    struct Case {
        std::string number;
        bool ok;
        double value;
    };
    // The value in a refused row is a filler and is not read.
    const Case cases[] = {
        {"0", true, 0},         {"-0", true, 0},
        {"12", true, 12},       {"-12", true, -12},
        {"3.5", true, 3.5},     {"1e3", true, 1000},
        {"1E+3", true, 1000},   {"25e-1", true, 2.5},
        {"0.125", true, 0.125}, {"4294967296", true, 4294967296.0},
        {"01", false, 0},       {"-", false, 0},
        {"1.", false, 0},       {".5", false, 0},
        {"+1", false, 0},       {"1e", false, 0},
        {"1e+", false, 0},      {"--1", false, 0},
        {"0x10", false, 0},     {"1.5.2", false, 0},
        {"NaN", false, 0},      {"Infinity", false, 0},
        {"1e400", false, 0},   // beyond a double: the message fails
        {"1e-400", false, 0},  // underflow alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto parsed = ParseJsonObject("{\"n\":" + c.number + "}");
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) continue;
        const auto& value = parsed->at("n");
        ASSERT_EQ(value.kind, BridgeValue::Kind::Number);
        EXPECT_EQ(value.number, c.value);
    }
}

// Decoded text is UTF-8. A surrogate pair joins into one code point: D834 and DD1E give 0x10000 +
// 0x34 * 0x400 + 0x11E = 0x1D11E, the four bytes F0 9D 84 9E. Half a pair is refused, and so are
// unknown escapes, short hex and text after the closing quote.
TEST(ParseJsonStringLiteral, Escapes) {
    struct Case {
        std::string literal;
        std::optional<std::string> decoded;
    };
    // Raw string literals keep the backslashes for the parser; rows that need real bytes, such as
    // FF or a line break, use ordinary literals. The NUL row gives its length, as a plain literal
    // would end at the NUL and expect an empty string.
    const Case cases[] = {
        {R"("abc")", "abc"},
        {R"(  "abc"  )", "abc"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u65E5")", "A\xC3\xA9\xE6\x97\xA5"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},  // surrogate pair
        {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
        {"\"\xFF\xFE\"", "\xFF\xFE"},   // bytes are copied, not validated
        {R"("\ud834")", std::nullopt},  // lone high surrogate
        {R"("\ud834x")", std::nullopt},
        {R"("\ud834\u0041")", std::nullopt},  // high surrogate with a non-low unit
        {R"("\udd1e")", std::nullopt},        // lone low surrogate
        {R"("\u12")", std::nullopt},
        {R"("\u12G4")", std::nullopt},
        {R"("\x41")", std::nullopt},
        {R"("\a")", std::nullopt},
        {R"("\')", std::nullopt},
        {R"("abc)", std::nullopt},
        {R"("a" "b")", std::nullopt},
        {R"("a"x)", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"\"a\nb\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(ParseJsonStringLiteral(c.literal), c.decoded);
    }
}

// Eight members go in and seven keys remain, because the second type replaces the first. Objects
// and arrays are still present under their keys, marked as Nested. Escapes in a key are decoded
// before it is stored, so the last key is found by its UTF-8 bytes.
TEST(ParseJsonObject, KeepsTopLevelValuesOnlyAndTheLastOfAKey) {
    const auto parsed = ParseJsonObject(
        R"({"type":"first","n":-2.5,"b":true,"z":null,"o":{"type":"inner"},"a":[1],)"
        R"("type":"second","k\u00e9y":"v"})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(ReadString(*parsed, "type"), "second");
    EXPECT_EQ(parsed->at("n").number, -2.5);
    EXPECT_EQ(ReadBool(*parsed, "b"), true);
    EXPECT_EQ(parsed->at("z").kind, BridgeValue::Kind::Null);
    EXPECT_EQ(parsed->at("o").kind, BridgeValue::Kind::Nested);
    EXPECT_EQ(parsed->at("a").kind, BridgeValue::Kind::Nested);
    EXPECT_EQ(ReadString(*parsed, "k\xC3\xA9y"), "v");
    EXPECT_EQ(parsed->size(), 7U);
}

// An id is judged by its value and not its spelling, so 7.0 and 4.294967295e9 pass. The limit is
// 2^32 - 1 = 4294967295; the next number, a fraction, a negative or another kind gives nothing.
TEST(ReadId, OnlyWholeNumbersThatFitThirtyTwoBits) {
    struct Case {
        std::string value;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"0", 0U},
        {"7", 7U},
        {"7.0", 7U},
        {"4294967295", 4294967295U},
        {"4.294967295e9", 4294967295U},
        {"3.5", std::nullopt},
        {"-1", std::nullopt},
        {"-0.5", std::nullopt},
        {"4294967296", std::nullopt},
        {"1e300", std::nullopt},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[7]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = ParseJsonObject("{\"id\":" + c.value + "}");
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(ReadId(*parsed, "id"), c.id);
    }
    // A missing key gives the same empty result as a bad value.
    EXPECT_EQ(ReadId(BridgeMessage{}, "id"), std::nullopt);
}

// A message may arrive as an object or as a JSON string holding the object's text, which is
// unwrapped once. The last refused row is a string within a string, and shows that there is no
// second unwrapping.
TEST(ReadWebMessage, PostedStringAndPostedObjectAreTheSame) {
    const std::string object = R"({"type":"selectTab","id":3})";
    const std::string asString = R"("{\"type\":\"selectTab\",\"id\":3}")";
    const auto direct = ReadWebMessage(object);
    const auto wrapped = ReadWebMessage(asString);
    ASSERT_TRUE(direct.has_value());
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(ReadString(*wrapped, "type"), "selectTab");
    EXPECT_EQ(ReadId(*wrapped, "id"), 3U);
    EXPECT_EQ(ReadId(*direct, "id"), 3U);

    // A string that does not hold an object is no message, nor is any other value.
    for (std::string text : {R"("hello")", R"("[1]")", "[1]", "3", "null", R"("\"{}\"")"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadWebMessage(text).has_value());
    }
}

// The cap counts the bytes of the whole text, and 65536 of them are still accepted. The extra byte
// goes inside the string value, so the longer text stays valid JSON and can only be refused for
// its size.
TEST(ReadWebMessage, SizeCap) {
    const std::string head = "{\"type\":\"x\",\"p\":\"";
    const std::string tail = "\"}";
    std::string exact =
        head + std::string(kMaxWebMessageBytes - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(exact.size(), 65536U);
    EXPECT_TRUE(ReadWebMessage(exact).has_value());
    exact.insert(head.size(), "a");
    EXPECT_FALSE(ReadWebMessage(exact).has_value());
}

// Runs a text through both steps, reading and decoding. An unreadable text and a refused request
// both come back empty, so a row meant to test a field check must hold valid JSON.
std::optional<ReaderRequest> Decode(const std::string& json) {
    const auto message = ReadWebMessage(json);
    if (!message) return std::nullopt;
    return DecodeReaderRequest(*message);
}

// A required field that is missing or of the wrong kind refuses the request, while a bad optional
// one is let through: rendered with pages "x" and ms -4 still passes. Theme, page colour and
// language ignore letter case; message types, view and choice do not.
TEST(DecodeReaderRequest, FieldChecks) {
    struct Case {
        std::string json;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"type":"ready"})", true},
        {R"({"type":"Ready"})", false},  // types are exact
        {R"({"type":"unknown"})", false},
        {R"({"type":1})", false},
        {R"({"kind":"ready"})", false},
        {R"({"type":"rendered","tab":1,"generation":2})", true},
        {R"({"type":"rendered","tab":1})", false},
        {R"({"type":"rendered","tab":"1","generation":2})", false},
        {R"({"type":"rendered","tab":1,"generation":2,"pages":"x","ms":-4})", true},
        {R"({"type":"firstPage","tab":1,"generation":2,"ms":40})", true},
        {R"({"type":"firstPage","tab":1,"ms":40})", false},
        {R"({"type":"renderFailed","tab":1,"generation":2})", true},
        {R"({"type":"renderFailed","generation":2})", false},
        {R"({"type":"open"})", true},
        {R"({"type":"openRecent","path":"/a.docx"})", true},
        {R"({"type":"openRecent"})", false},
        {R"({"type":"openRecent","path":1})", false},
        {R"({"type":"clearRecent"})", true},
        {R"({"type":"openInEditor"})", true},
        {R"({"type":"openInEditor","tab":-1})", true},  // falls back to the active tab
        {R"({"type":"link","href":"https://example.org/"})", true},
        {R"({"type":"link","href":null})", false},
        {R"({"type":"setTheme","theme":"DARK"})", true},
        {R"({"type":"setTheme","theme":"system"})", true},
        {R"({"type":"setTheme","theme":"sepia"})", false},
        {R"({"type":"setPageColor","pageColor":"Paper"})", true},
        {R"({"type":"setPageColor","pageColor":"white"})", false},
        {R"({"type":"setLanguage","language":"ZH-cn"})", true},
        {R"({"type":"setLanguage","language":"fr"})", false},
        {R"({"type":"setView","view":"reading"})", true},
        {R"({"type":"setView","view":"Reading"})", false},
        {R"({"type":"selectTab","id":3})", true},
        {R"({"type":"selectTab","id":3.5})", false},
        {R"({"type":"selectTab","id":-1})", false},
        {R"({"type":"selectTab","id":4294967296})", false},
        {R"({"type":"closeTab","id":4294967295})", true},
        {R"({"type":"closeTab"})", false},
        {R"({"type":"openDefaultApps"})", true},
        {R"({"type":"firstRunAnswer","choice":"never"})", true},
        {R"({"type":"firstRunAnswer","choice":"Never"})", false},
        {R"({"type":"setUpdateCheck","enabled":false})", true},
        {R"({"type":"setUpdateCheck","enabled":0})", false},
        {R"({"type":"openRelease","version":"1.2.3"})", true},
        {R"({"type":"openRelease"})", false},
        {R"({"type":"dismissUpdate","version":"1.2.3"})", true},
        {R"({"type":"dismissUpdate","version":[]})", false},
        {R"({"type":"reload"})", true},
        {R"({"type":"selectTab","type":"closeTab","id":2})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Decode(c.json).has_value(), c.accepted);
    }
}

TEST(DecodeReaderRequest, CarriesTheCheckedValues) {
    // The later type decides what the request is, as the last of a repeated key is the one kept.
    auto twice = Decode(R"({"type":"selectTab","type":"closeTab","id":2})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->type, ReaderMessageType::CloseTab);
    EXPECT_EQ(twice->id, 2U);

    auto theme = Decode(R"({"type":"setTheme","theme":"DARK"})");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->theme, ThemeChoice::Dark);

    auto color = Decode(R"({"type":"setPageColor","pageColor":"THEME"})");
    ASSERT_TRUE(color);
    EXPECT_TRUE(color->pageColorTheme);

    auto language = Decode(R"({"type":"setLanguage","language":"zh-cn"})");
    ASSERT_TRUE(language);
    EXPECT_EQ(language->language, LanguageChoice::ZhCn);

    // A fractional ms is dropped without harming the rest: pages keeps its 12.
    auto rendered = Decode(R"({"type":"rendered","tab":4,"generation":9,"pages":12,"ms":3.5})");
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->tab, 4U);
    EXPECT_EQ(rendered->generation, 9U);
    EXPECT_EQ(rendered->pages, 12U);
    EXPECT_EQ(rendered->ms, std::nullopt);

    auto timed = Decode(
        R"({"type":"rendered","tab":4,"generation":9,"pages":2,"ms":900,"firstPageMs":120})");
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->ms, 900U);
    EXPECT_EQ(timed->firstPageMs, 120U);

    // firstPage does not carry a page count, so pages stays empty even though the 3 is well
    // formed.
    auto first = Decode(R"({"type":"firstPage","tab":4,"generation":9,"ms":120,"pages":3})");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tab, 4U);
    EXPECT_EQ(first->generation, 9U);
    EXPECT_EQ(first->ms, 120U);
    EXPECT_EQ(first->pages, std::nullopt);

    // The escape becomes a real NUL, making four bytes; the expected string needs its length
    // given, or it would end after three.
    auto failed = Decode(R"({"type":"renderFailed","tab":4,"generation":9,"message":"bad\u0000"})");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, std::string("bad\0", 4));

    // A fractional tab reads as absent and is not rounded to 3 or 4.
    auto editor = Decode(R"({"type":"openInEditor","tab":3.5})");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->tab, std::nullopt);

    auto update = Decode(R"({"type":"setUpdateCheck","enabled":true})");
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->enabled);
}

// The match covers the scheme, the host and the slash after it, from the first character. Without
// the slash, a longer host name that begins the same way would match; without the fixed start, so
// would an address that merely contains the origin.
TEST(IsReaderSource, OriginPrefixIgnoringAsciiCase) {
    EXPECT_TRUE(IsReaderSource("https://tarnleaf.invalid/reader.html?lang=en"));
    EXPECT_TRUE(IsReaderSource("HTTPS://TARNLEAF.INVALID/reader.html"));
    EXPECT_FALSE(IsReaderSource("https://tarnleaf.invalid"));
    EXPECT_FALSE(IsReaderSource("https://tarnleaf.invalid.example.org/"));
    EXPECT_FALSE(IsReaderSource("https://evil.example/https://tarnleaf.invalid/"));
    EXPECT_FALSE(IsReaderSource("about:blank"));
}

// Compares whole strings, so a change in key order, spacing or escaping fails here. Platform and
// version are not among the facts set, so the expected text has to follow when the version
// changes.
TEST(HostMessages, CompactWithKeysInOrder) {
    HostMessageFacts facts;
    facts.editorKind = "libreoffice";
    facts.editorLabel = "Libre\"Office";
    facts.language = "system";
    facts.systemLanguage = "ja-JP";
    facts.updateCheckEnabled = true;
    EXPECT_EQ(BuildHostMessage(facts),
              R"({"type":"host","platform":"linux","version":"0.5.0",)"
              R"("editor":{"kind":"libreoffice","label":"Libre\"Office"},"tabs":true,)"
              R"("language":"system","systemLanguage":"ja-JP",)"
              R"("updateCheck":{"available":true,"enabled":true}})");
    // defaultApp is written only when it is available; the first message leaves the key out
    // instead of giving false.
    facts.defaultAppAvailable = true;
    facts.updateCheckEnabled = false;
    EXPECT_EQ(
        BuildHostMessage(facts),
        R"({"type":"host","platform":"linux","version":"0.5.0",)"
        R"("editor":{"kind":"libreoffice","label":"Libre\"Office"},"tabs":true,)"
        R"("language":"system","systemLanguage":"ja-JP",)"
        R"("updateCheck":{"available":true,"enabled":false},"defaultApp":{"available":true}})");

    EXPECT_EQ(BuildTabsMessage(0, {}), R"({"type":"tabs","active":0,"tabs":[]})");
    // The largest id checks that ids are written as unsigned numbers, and the line break checks
    // that names and paths are escaped.
    EXPECT_EQ(BuildTabsMessage(4294967295U, {{1, "a.docx", "/x/a.docx"},
                                             {4294967295U, "b\n.docx", "/x/b\n.docx"}}),
              R"({"type":"tabs","active":4294967295,"tabs":[{"id":1,"name":"a.docx",)"
              R"("path":"/x/a.docx"},{"id":4294967295,"name":"b\n.docx","path":"/x/b\n.docx"}]})");

    // The name is what follows the last slash, so a path ending in one has an empty name.
    EXPECT_EQ(BuildEmptyMessage({"/home/u/a.docx", "/home/u/dir/"}),
              R"({"type":"empty","recent":[{"path":"/home/u/a.docx","name":"a.docx"},)"
              R"({"path":"/home/u/dir/","name":""}]})");
    // An empty tone is written as info.
    EXPECT_EQ(BuildStatusMessage("Hi", ""), R"({"type":"status","message":"Hi","tone":"info"})");
    EXPECT_EQ(BuildStatusMessage("x", "error"),
              R"({"type":"status","message":"x","tone":"error"})");
}

}  // namespace
}  // namespace tarnleaf::viewer
