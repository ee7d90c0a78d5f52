/*
 * Checks the rules that turn raw stored values into settings and back. Most tests put a raw value
 * into a fake hive, read it through one function and compare the result, including what comes back
 * for a wrong type, a wrong size or bad text. The word, version and recent-list functions are
 * called directly, without a hive. Sizes are counted as UTF-16 with terminating NULs, although the
 * test strings are UTF-8, so several limits are tested with both ASCII and CJK text.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "settings.h"
#include "text.h"

namespace tarnleaf::viewer {
namespace {

// The count is in copies of the text, not bytes: 524286 copies of a three-byte character take
// 1572858 bytes of UTF-8 but 524286 UTF-16 units, the same as that many ASCII letters.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Builds a list value as it stands, empty entries included, which RecentValue would drop. The
// initializer goes by member order: type, text, number, entries.
HiveValue List(std::vector<std::string> entries) {
    return {HiveType::List, {}, 0, std::move(entries)};
}

struct StringReadCase {
    const char* what;
    HiveValue value;
    std::optional<std::string> expected;
};

TEST(ReadHiveString, PreferenceBufferRules) {
    // The terminating NUL counts toward the buffer: 15 units and the NUL take 32 bytes and fit, 16
    // and the NUL take 34 and do not. Text that is too long reads as absent; it is not cut short.
    // An empty text is present and differs from an absent one.
    const StringReadCase cases[] = {
        {"plain", StringValue("dark"), "dark"},
        {"fifteen units fit", StringValue("abcdefghijklmno"), "abcdefghijklmno"},
        {"sixteen units are absent", StringValue("abcdefghijklmnop"), std::nullopt},
        // Three bytes of UTF-8 are one UTF-16 unit: fifteen of them still fit.
        {"fifteen CJK units fit", StringValue("暗暗暗暗暗暗暗暗暗暗暗暗暗暗暗"),
         "暗暗暗暗暗暗暗暗暗暗暗暗暗暗暗"},
        {"sixteen CJK units are absent", StringValue("暗暗暗暗暗暗暗暗暗暗暗暗暗暗暗暗"),
         std::nullopt},
        {"a list is absent", List({"dark"}), std::nullopt},
        {"a number is absent", NumberValue(2), std::nullopt},
        {"text that is not UTF-8 is absent", StringValue("dar\xffk"), std::nullopt},
        {"text ends at the first NUL", StringValue(std::string("dim\0x", 5)), "dim"},
        {"empty", StringValue(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::MemoryHive hive;
        hive.Put(kSettingsKey, "Theme", c.value);
        EXPECT_EQ(ReadHiveString(hive, kSettingsKey, "Theme", kPreferenceBufferBytes), c.expected);
    }
    // A hive that never received the value gives the same answer as a value of the wrong type.
    fake::MemoryHive empty;
    EXPECT_FALSE(ReadHiveString(empty, kSettingsKey, "Theme", kPreferenceBufferBytes));
}

TEST(PreferenceReadRules, Vocabularies) {
    // Case is ignored, but the whole word must match: "darker" starts with a known word and still
    // falls back to System, as the empty text does.
    const std::pair<const char*, ThemeChoice> themes[] = {
        {"light", ThemeChoice::Light},   {"DARK", ThemeChoice::Dark},
        {"Dim", ThemeChoice::Dim},       {"dusk", ThemeChoice::Dusk},
        {"system", ThemeChoice::System}, {"darker", ThemeChoice::System},
        {"", ThemeChoice::System}};
    for (const auto& [text, theme] : themes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ThemeFromText(text), theme);
    }
    EXPECT_EQ(ViewFromText("reading"), "reading");
    // Unlike the other words, the view is compared with its case, and whatever is not exactly
    // "reading" here becomes "page".
    EXPECT_EQ(ViewFromText("Reading"), "page");
    EXPECT_EQ(ViewFromText("page"), "page");
    EXPECT_TRUE(PageColorFromText("THEME"));
    EXPECT_FALSE(PageColorFromText("paper"));
    EXPECT_FALSE(PageColorFromText("themes"));
    // There is no matching by prefix or region: "zh" and "ja-JP" are not stored words, so they
    // give System and not a near language.
    const std::pair<const char*, LanguageChoice> languages[] = {
        {"en", LanguageChoice::En},        {"ZH-cn", LanguageChoice::ZhCn},
        {"JA", LanguageChoice::Ja},        {"zh", LanguageChoice::System},
        {"ja-JP", LanguageChoice::System}, {"system", LanguageChoice::System}};
    for (const auto& [text, language] : languages) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LanguageFromText(text), language);
    }
    // What is written reads back as the same choice.
    for (auto theme : {ThemeChoice::System, ThemeChoice::Light, ThemeChoice::Dark, ThemeChoice::Dim,
                       ThemeChoice::Dusk}) {
        EXPECT_EQ(ThemeFromText(ThemeText(theme)), theme);
    }
    // Covers System as well, which has to survive being written out as a word of its own.
    for (auto language :
         {LanguageChoice::System, LanguageChoice::En, LanguageChoice::ZhCn, LanguageChoice::Ja}) {
        EXPECT_EQ(LanguageFromText(LanguageText(language)), language);
    }
}

using Paths = std::vector<std::filesystem::path>;

TEST(ReadRecent, Rules) {
    std::vector<std::string> twelve;
    Paths firstTen;
    // Builds f0 to f11 for the hive and f0 to f9 as the expected result, so the two oldest entries
    // at the end are the ones left out.
    for (int i = 0; i < 12; ++i) {
        twelve.push_back("/d/f" + std::to_string(i));
        if (i < 10) firstTen.emplace_back("/d/f" + std::to_string(i));
    }
    struct Case {
        const char* what;
        HiveValue value;
        Paths expected;
    };
    // Loading is more lenient than the text rules above: bytes that are not UTF-8 stay as they
    // are, and duplicates are not merged. The size limit works the other way round from the entry
    // limit: a value that is too large gives an empty list, while surplus entries are merely cut
    // off.
    const Case cases[] = {
        {"two entries", List({"/a", "/b"}), {"/a", "/b"}},
        {"twelve entries load ten", List(twelve), firstTen},
        {"an empty entry ends the list", List({"/a", "", "/b"}), {"/a"}},
        {"duplicates are kept", List({"/a", "/A", "/a"}), {"/a", "/A", "/a"}},
        {"empty list", List({}), {}},
        {"text is not a list", StringValue("/a"), {}},
        {"a path that is not UTF-8 is kept",
         List({"/bad\xff.docx", "/b"}),
         {"/bad\xff.docx", "/b"}},
        // Counted as UTF-16: one entry, its NUL and the final NUL: 1048574 bytes, then 1 MiB.
        {"just under 1 MiB", List({std::string(524285, 'x')}), {std::string(524285, 'x')}},
        {"1 MiB loads as empty", List({std::string(524286, 'x')}), {}},
        {"1 MiB of CJK loads as empty", List({Repeat("暗", 524286)}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::MemoryHive hive;
        hive.Put(kSettingsKey, "Recent", c.value);
        EXPECT_EQ(ReadRecent(hive), c.expected);
    }
}

TEST(RecentValue, WritesEveryNonEmptyPathAsItsBytes) {
    EXPECT_EQ(RecentValue({}), List({}));
    // The empty path has to go on writing, because an empty entry ends the list on reading and
    // "/c" behind it would be lost.
    EXPECT_EQ(RecentValue({"/a", "", "/bad\xff", "/c"}), List({"/a", "/bad\xff", "/c"}));
    fake::MemoryHive hive;
    const Paths list = {"/x/é.docx", "/y\xfe.docx"};
    hive.Put(kSettingsKey, "Recent", RecentValue(list));
    // A path survives the round trip byte for byte, even with a byte that is not UTF-8.
    EXPECT_EQ(ReadRecent(hive), list);
}

TEST(AddRecentEntry, MovesToFrontIgnoringCaseAndCapsAtTen) {
    // Two entries match the new path when case is ignored; both are removed and one is put in
    // front, so the list shrinks from three to two.
    Paths recent = {"/d/A.docx", "/d/b.docx", "/d/a.DOCX"};
    AddRecentEntry(recent, "/D/a.docx");
    EXPECT_EQ(recent, (Paths{"/D/a.docx", "/d/b.docx"}));

    Paths full;
    for (int i = 0; i < 10; ++i)
        full.emplace_back("/f" + std::to_string(i));
    AddRecentEntry(full, "/new");
    ASSERT_EQ(full.size(), 10u);
    EXPECT_EQ(full.front(), "/new");
    // The list held /f0 to /f9; with /new in front, /f9 is the eleventh entry and drops off.
    EXPECT_EQ(full.back(), "/f8");

    // Matches /f5 already in the list, so one entry goes and one comes in, and nothing falls off
    // the end this time.
    AddRecentEntry(full, "/F5");
    ASSERT_EQ(full.size(), 10u);
    EXPECT_EQ(full[0], "/F5");
    EXPECT_EQ(full[1], "/new");
    // Path comparison itself respects case, so /F5 at the front is not counted here; only a
    // leftover /f5 would be.
    EXPECT_EQ(std::count(full.begin(), full.end(), std::filesystem::path("/f5")), 0);
}

TEST(ParseReleaseVersion, Forms) {
    // Accepted are three numbers with at most one leading v or V. A number may have five digits,
    // as 99999 has, but not six. A lone 0 is fine while 01 is not, and nothing may follow the
    // third number.
    const std::pair<const char*, std::optional<ReleaseVersion>> cases[] = {
        {"0.5.0", ReleaseVersion{0, 5, 0}},
        {"v1.2.3", ReleaseVersion{1, 2, 3}},
        {"V10.20.99999", ReleaseVersion{10, 20, 99999}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.2.123456", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseReleaseVersion(text), expected);
    }
}

TEST(ReadUpdateValues, Rules) {
    const std::string key = "Software\\Tarnleaf-tests\\u";
    fake::MemoryHive hive;
    UpdateValues values;
    // The starting values differ from the defaults, so a value that is kept can be told from one
    // that is reset.
    values.updateCheckEnabled = true;
    values.updateCheckLast = 77;
    values.updateDismissed = "0.4.0";

    // Absent: enabled is re-derived (false); the other two keep the value in memory.
    ReadUpdateValues(hive, key, values);
    EXPECT_FALSE(values.updateCheckEnabled);
    EXPECT_EQ(values.updateCheckLast, 77);
    EXPECT_EQ(values.updateDismissed, "0.4.0");

    hive.Put(key, "UpdateCheck", NumberValue(1));
    hive.Put(key, "UpdateCheckLast", NumberValue(1700000000));
    hive.Put(key, "UpdateDismissed", StringValue("v0.6.1"));
    ReadUpdateValues(hive, key, values);
    EXPECT_TRUE(values.updateCheckEnabled);
    EXPECT_EQ(values.updateCheckLast, 1700000000);
    EXPECT_EQ(values.updateDismissed, "v0.6.1");

    // Only the number 1 enables the check, so 2 turns it off. The negative time and the unreadable
    // version are rejected, and the earlier values stay.
    hive.Put(key, "UpdateCheck", NumberValue(2));
    hive.Put(key, "UpdateCheckLast", NumberValue(-5));
    hive.Put(key, "UpdateDismissed", StringValue("not a version"));
    ReadUpdateValues(hive, key, values);
    EXPECT_FALSE(values.updateCheckEnabled);
    EXPECT_EQ(values.updateCheckLast, 1700000000);
    EXPECT_EQ(values.updateDismissed, "v0.6.1");

    // Wrong types are ignored. The dismissed text is read into 64 bytes: 31 units and a NUL.
    hive.Put(key, "UpdateCheck", StringValue("1"));
    hive.Put(key, "UpdateCheckLast", StringValue("5"));
    // The explicit length 6 keeps the NUL inside the string. With 26 more units the text has 32,
    // and its own terminator makes 66 bytes, too many for the buffer, so 1.2.4 is not taken.
    hive.Put(key, "UpdateDismissed", StringValue(std::string("1.2.4\0", 6) + std::string(26, 'x')));
    // Set back to true first, so that false afterwards shows the text "1" being treated as not
    // enabled.
    values.updateCheckEnabled = true;
    ReadUpdateValues(hive, key, values);
    EXPECT_FALSE(values.updateCheckEnabled);
    EXPECT_EQ(values.updateCheckLast, 1700000000);
    EXPECT_EQ(values.updateDismissed, "v0.6.1");
    // One unit less: 31 units and the terminator are exactly 64 bytes. The text fits and then ends
    // at its inner NUL, which leaves 1.2.3.
    hive.Put(key, "UpdateDismissed", StringValue(std::string("1.2.3\0", 6) + std::string(25, 'x')));
    ReadUpdateValues(hive, key, values);
    EXPECT_EQ(values.updateDismissed, "1.2.3");
}

}  // namespace
}  // namespace tarnleaf::viewer
