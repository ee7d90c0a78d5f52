/*
 * Checks the pieces that make up an open report: the JSON text, document kind names, feature
 * labels, string escaping, saturating counters, the first recorded error and the messages built
 * from the limits. The JSON tests fill an OpenResult and compare the whole string, so key order
 * and spacing are part of the contract. The remaining tests call the helpers directly, mostly at
 * the edges of their ranges. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::core {
namespace {

TEST(ReportToJson, FreshResultHasEveryKeyInOrder) {
    // A default OpenResult must still print each key, with empty strings, zeros and empty arrays,
    // so a reader of the JSON need not handle absent keys.
    EXPECT_EQ(reportToJson(OpenResult{}),
              R"({"ok":false,"errorCode":"","errorMessage":"","kind":"not-a-document",)"
              R"("sourceBytes":0,"features":[],"outline":[],"equations":0,)"
              R"("properties":{"title":"","creator":"","rightToLeft":false}})");
}

TEST(ReportToJson, FullResult) {
    OpenResult r;
    r.ok = true;
    r.kind = DocumentKind::Dotm;
    r.sourceBytes = 123456789012345ull;  // above 32 bits: printed in full
    // The second count is the largest 32-bit unsigned value and must not print as negative. Only
    // code and count are set here; the notDisplayed flag and the singular and plural words in the
    // JSON come from the feature's labels.
    r.features = {{FeatureCode::TextBox, 2}, {FeatureCode::EmbeddedFonts, 4294967295u}};
    r.outline = {{1, "Intro", 0}, {2, "Deep \"quoted\"", 17}};
    r.equations = 3;
    r.title = "T";
    r.creator = "C";
    r.rightToLeft = true;
    EXPECT_EQ(
        reportToJson(r),
        R"({"ok":true,"errorCode":"","errorMessage":"","kind":"dotm",)"
        R"("sourceBytes":123456789012345,"features":[)"
        R"({"code":"text-box","count":2,"notDisplayed":true,"singular":"text box","plural":"text boxes"},)"
        R"({"code":"embedded-fonts","count":4294967295,"notDisplayed":false,"singular":"embedded font","plural":"embedded fonts"}],)"
        R"("outline":[{"level":1,"text":"Intro","paragraph":0},{"level":2,"text":"Deep \"quoted\"","paragraph":17}],)"
        R"("equations":3,"properties":{"title":"T","creator":"C","rightToLeft":true}})");
}

TEST(ReportToJson, KindNamesAndOutOfRangeValues) {
    // Plain integers are cast to the enum so that values with no enumerator can be tested too.
    // Both -1 and 99 must fall back to the name that value 8 has, rather than read outside a
    // table.
    const std::pair<int, std::string_view> kinds[] = {{0, "docx"},
                                                      {1, "dotx"},
                                                      {2, "docm"},
                                                      {3, "dotm"},
                                                      {4, "legacy-doc"},
                                                      {5, "encrypted-ooxml"},
                                                      {6, "rtf"},
                                                      {7, "odt"},
                                                      {8, "not-a-document"},
                                                      {-1, "not-a-document"},
                                                      {99, "not-a-document"}};
    for (const auto& [value, name] : kinds) {
        EXPECT_EQ(documentKindName(static_cast<DocumentKind>(value)), name) << value;
    }
}

TEST(FeatureLabels, TableAndBounds) {
    EXPECT_EQ(featureLabels(FeatureCode::SmartArt).plural, "SmartArt graphics");
    EXPECT_EQ(featureLabels(FeatureCode::AltChunk).singular, "imported content block");
    EXPECT_EQ(featureLabels(FeatureCode::DdeField).code, "dde-field");
    // Codes 0 to 7 are flagged as not displayed and 8 to 15 are not, so the numeric order of the
    // enum carries meaning: moving an enumerator across that boundary breaks this check.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(featureLabels(static_cast<FeatureCode>(i)).notDisplayed, i <= 7) << i;
        EXPECT_FALSE(featureLabels(static_cast<FeatureCode>(i)).code.empty()) << i;
    }
    // One past either end yields labels with empty strings, which is how a caller can tell an
    // unknown code.
    EXPECT_TRUE(featureLabels(static_cast<FeatureCode>(16)).code.empty());
    EXPECT_TRUE(featureLabels(static_cast<FeatureCode>(-1)).plural.empty());
}

TEST(AppendJsonEscaped, ByteTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain / text", "plain / text"},
        {std::string_view("\x08\x09\x0A\x0C\x0D", 5), "\\b\\t\\n\\f\\r"},
        {"\"\\", "\\\"\\\\"},
        {std::string_view("\x00", 1), "\\u0000"},
        {"\x01\x1F\x0B", "\\u0001\\u001f\\u000b"},
        {"\x7F", "\x7F"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"\xE2\x80\xA7", "\xE2\x80\xA7"},  // U+2027 is not escaped
        {"\xE2\x80", "\xE2\x80"},          // truncated sequence passes through
        {"\xFF\xFE", "\xFF\xFE"},          // invalid UTF-8 is not repaired here
        {"tab\there \"q\" \xE2\x80\xA8 end", "tab\\there \\\"q\\\" \\u2028 end"},
    };
    for (const auto& [in, expected] : cases) {
        // Starting from a non-empty string proves that the function appends and leaves earlier
        // output alone.
        std::string out = "prefix:";
        appendJsonEscaped(out, in);
        EXPECT_EQ(out, "prefix:" + std::string(expected));
    }
    std::string quoted;
    appendJsonString(quoted, "");
    EXPECT_EQ(quoted, "\"\"");
}

TEST(FeatureCounters, ReportedSlotsSaturateOthersCount) {
    FeatureCounters c;
    // The two additions sum to 4294967300, which is 5 above the 32-bit maximum. The slot must stay
    // at that maximum instead of wrapping round to 4.
    c.add(FeatureCode::Chart, 4294967290u);
    c.add(FeatureCode::Chart, 10);
    EXPECT_EQ(c[FeatureCode::Chart], 4294967295u);
    c.add(FeatureCode::Chart);
    EXPECT_EQ(c[FeatureCode::Chart], 4294967295u);
    // A single 64-bit amount must be clamped as well; cutting it to 32 bits before adding would
    // hide larger values such as 4294967296, which would become 0.
    c.add(FeatureCode::Shape, ~std::uint64_t{0});
    EXPECT_EQ(c[FeatureCode::Shape], 4294967295u);
    c.add(FeatureCounters::kDisplayedEquations, 5);
    c.add(FeatureCounters::kCommentReferences);
    EXPECT_EQ(c[FeatureCounters::kDisplayedEquations], 5u);
    EXPECT_EQ(c[FeatureCounters::kCommentReferences], 1u);
    EXPECT_EQ(c[FeatureCode::TextBox], 0u);
}

TEST(OpenError, FirstErrorWins) {
    OpenError e;
    EXPECT_FALSE(e.failed());
    // record returns false even when it stores the error, so the result does not tell whether this
    // call was the first. The second call leaves both code and message untouched.
    EXPECT_FALSE(e.record("unsafe-entry-name", "first"));
    EXPECT_FALSE(e.record("duplicate-entry", "second"));
    EXPECT_EQ(e.code(), "unsafe-entry-name");
    EXPECT_EQ(e.message(), "first");
}

TEST(ErrorMessages, LimitsInMegabytes) {
    OpenLimits limits;
    EXPECT_EQ(errors::tooLargeMessage(limits), "This file is larger than Tarnleaf's 256 MB limit.");
    EXPECT_EQ(errors::tooManyEntriesMessage(limits),
              "This document has more than 4096 parts, which is over Tarnleaf's limit.");
    EXPECT_EQ(errors::partTooLargeMessage(limits),
              "A part of this document expands past Tarnleaf's 64 MB limit.");
    EXPECT_EQ(errors::totalTooLargeMessage(limits),
              "This document expands past Tarnleaf's 512 MB limit.");
    // That is 3145733 bytes; divided by 1048576 it gives 3, so the extra 5 bytes do not show in
    // the message.
    limits.maxFileBytes = (3u << 20) + 5;  // integer division
    EXPECT_EQ(errors::tooLargeMessage(limits), "This file is larger than Tarnleaf's 3 MB limit.");
}

}  // namespace
}  // namespace tarnleaf::core
