/*
 * Tests the way from WordprocessingML to a document outline. Helpers wrap small XML fragments in a
 * document or styles root and parse them; buildStyleTable then gathers the paragraph styles, and
 * OutlineBuilder walks the document with that table to produce heading entries and a text
 * direction. The lower steps, reading paragraph properties, resolving a value along the basedOn
 * chain and collecting text, are tested on their own first. Levels are zero-based inside styles
 * and properties, with -1 for unset, but one-based in outline entries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/outline.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {
namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Text and parsed tree live in the same XmlPart, returned by pointer so that its address stays
// fixed. Nodes taken from the tree are valid only while the caller holds that pointer. A parse
// failure is reported but does not end the calling test.
std::unique_ptr<XmlPart> parse(std::string text) {
    auto part = std::make_unique<XmlPart>();
    part->text = std::move(text);
    OpenLimits limits;
    OpenError error;
    EXPECT_TRUE(parseXmlPart(*part, limits, error)) << error.code();
    return part;
}

// Declares the w, mc and m prefixes on the root, so fragments may use them freely; any other
// prefix, such as wps, has to be declared in the fragment itself.
std::unique_ptr<XmlPart> documentWithBody(std::string_view body) {
    std::string text = "<w:document xmlns:w=\"";
    text += kW;
    text +=
        "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>";
    text += body;
    text += "</w:body></w:document>";
    return parse(std::move(text));
}

std::unique_ptr<XmlPart> stylesWith(std::string_view content) {
    std::string text = "<w:styles xmlns:w=\"";
    text += kW;
    text += "\">";
    text += content;
    text += "</w:styles>";
    return parse(std::move(text));
}

// Both arguments are pasted in without escaping, so they must already be valid XML. The pPr
// element is left out when empty, and xml:space keeps blank or padded text from being treated as
// ignorable.
std::string paragraph(std::string_view text, std::string_view pPr = {}) {
    std::string out = "<w:p>";
    if (!pPr.empty()) {
        out += "<w:pPr>";
        out += pPr;
        out += "</w:pPr>";
    }
    out += "<w:r><w:t xml:space=\"preserve\">";
    out += text;
    out += "</w:t></w:r></w:p>";
    return out;
}

struct Outline {
    std::vector<OutlineEntry> entries;
    bool rightToLeft = false;
};

// The parsed document and the style table are destroyed on return, so the entries are moved out
// and have to own their text. The table is declared before the builder and therefore outlives it.
// A null styles pointer gives an empty table.
Outline outlineOf(std::string_view body, const XmlPart* styles = nullptr) {
    const auto document = documentWithBody(body);
    const StyleTable table = buildStyleTable(styles ? &styles->document : nullptr);
    OutlineBuilder builder(table);
    builder.run(document->document);
    return Outline{std::move(builder.entries()), builder.rightToLeft()};
}

// --- ParagraphProperties ---------------------------------------------------------------------

TEST(ParagraphProperties, OutlineLevelValues) {
    // Leading digits are read and the rest is ignored, so 3a gives 3 and 08 gives 8. Values above
    // 100 count as unset, as does text that does not start with a digit, which includes the minus
    // sign.
    struct Case {
        std::string_view val;
        std::int32_t level;
    };
    const Case cases[] = {{"0", 0},     {"3", 3}, {"3a", 3},  {"100", 100}, {"101", -1},
                          {"1000", -1}, {"", -1}, {"a3", -1}, {"-1", -1},   {"08", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.val);
        std::string pPr = "<w:pPr xmlns:w=\"";
        pPr += kW;
        pPr += "\"><w:outlineLvl w:val=\"";
        pPr += c.val;
        pPr += "\"/></w:pPr>";
        const auto part = parse(pPr);
        NamespaceScope scope;
        const auto props = readParagraphProperties(scope, part->document.document_element());
        EXPECT_EQ(props.outlineLevel, c.level);
        // The prefix is declared on the pPr element itself, so the reader has to push that
        // declaration to recognise the children. Size 0 shows that it also popped it again; a
        // leftover would leak into the siblings read next.
        EXPECT_EQ(scope.size(), 0u);
    }
}

TEST(ParagraphProperties, LastOccurrenceWinsAndBidiValues) {
    // Uses the prefix x to show that elements are matched by namespace. Each repeated element
    // replaces the earlier one: style B displaces A, and the off value displaces the bare bidi,
    // which alone would mean on.
    std::string pPr = "<x:pPr xmlns:x=\"";
    pPr += kW;
    pPr +=
        "\"><x:pStyle x:val=\"A\"/><x:pStyle x:val=\"B\"/><x:bidi/><x:bidi x:val=\"off\"/>"
        "<x:outlineLvl/></x:pPr>";
    const auto part = parse(pPr);
    NamespaceScope scope;
    const auto props = readParagraphProperties(scope, part->document.document_element());
    EXPECT_EQ(props.styleId, "B");
    EXPECT_EQ(props.bidi, 0);
    EXPECT_EQ(props.outlineLevel, -1);  // no w:val
}

// --- StyleTable ------------------------------------------------------------------------------

TEST(StyleTable, ReadsParagraphStylesOnly) {
    // Mixes entries that must be kept with ones that must be skipped: a character style, a style
    // without a type and one with an empty id. The second H and the second default style test
    // duplicates.
    const auto styles = stylesWith(
        "<w:docDefaults><w:pPrDefault><w:pPr><w:bidi/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:name w:val=\"HEADING 3\"/>"
        "<w:basedOn w:val=\"Base\"/><w:pPr><w:outlineLvl w:val=\"4\"/><w:bidi w:val=\"0\"/>"
        "</w:pPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"C\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:styleId=\"NoType\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"\"><w:name w:val=\"heading 1\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:name w:val=\"heading 9\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Second\"/>"
        "<w:style w:type=\"paragraph\" w:default=\"0\" w:styleId=\"Off\"/>");
    const StyleTable table = buildStyleTable(&styles->document);
    EXPECT_EQ(table.docDefaultBidi, 1);
    // Normal comes first among the styles marked as default, so Second does not replace it, and
    // default set to 0 does not mark Off at all.
    EXPECT_EQ(table.defaultParagraphStyleId, "Normal");
    EXPECT_EQ(table.styles.size(), 4u);  // H, Normal, Second, Off
    ASSERT_EQ(table.styles.count("H"), 1u);
    const StyleInfo& h = table.styles.find("H")->second;
    EXPECT_EQ(h.nameLevel, 2);  // the first definition wins
    EXPECT_EQ(h.outlineLevel, 4);
    EXPECT_EQ(h.bidi, 0);
    EXPECT_EQ(h.basedOn, "Base");
    EXPECT_EQ(table.styles.count("C"), 0u);
    EXPECT_EQ(table.styles.count("NoType"), 0u);
}

TEST(StyleTable, HeadingNames) {
    struct Case {
        std::string_view name;
        std::int32_t level;
    };
    // The match ignores case but wants exactly one space and one digit from 1 to 9. The stored
    // level is the digit less one, so Heading 9 gives 8, while heading 10 must not be taken as
    // heading 1 with something after it.
    const Case cases[] = {{"heading 1", 0},  {"Heading 9", 8},   {"hEaDiNg 5", 4},
                          {"heading 0", -1}, {"heading 10", -1}, {"heading  1", -1},
                          {"heading1", -1},  {"Title", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = "<w:style w:type=\"paragraph\" w:styleId=\"S\"><w:name w:val=\"";
        content += c.name;
        content += "\"/></w:style>";
        const auto styles = stylesWith(content);
        const StyleTable table = buildStyleTable(&styles->document);
        EXPECT_EQ(resolveStyleValue(table, "S", StyleValue::NameLevel), c.level);
    }
}

TEST(StyleTable, EmptyWithoutStyles) {
    const StyleTable table = buildStyleTable(nullptr);
    EXPECT_TRUE(table.styles.empty());
    // -1 means that the document defaults say nothing, which differs from 0, an explicit off.
    EXPECT_EQ(table.docDefaultBidi, -1);
    EXPECT_TRUE(table.defaultParagraphStyleId.empty());
}

// --- resolveStyleValue -----------------------------------------------------------------------

std::string styleChain(int length, std::string_view lastPPr) {
    std::string content;
    // Links S0 to S1, S1 to S2 and so on, and gives properties to the last style alone. A lookup
    // from S0 therefore has to visit all of the styles before it finds a value.
    for (int i = 0; i < length; ++i) {
        content += "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\">";
        if (i + 1 < length) {
            content += "<w:basedOn w:val=\"S" + std::to_string(i + 1) + "\"/>";
        } else {
            content += "<w:pPr>" + std::string(lastPPr) + "</w:pPr>";
        }
        content += "</w:style>";
    }
    return content;
}

TEST(ResolveStyleValue, ChainLengthCap) {
    // The cap counts the starting style: with 32 styles the value sits in S31, the 32nd one
    // visited, and is still found.
    const auto within = stylesWith(styleChain(32, "<w:outlineLvl w:val=\"2\"/>"));
    const StyleTable withinTable = buildStyleTable(&within->document);
    EXPECT_EQ(resolveStyleValue(withinTable, "S0", StyleValue::OutlineLevel), 2);

    // Here the value sits in S32, the 33rd style from S0, so the lookup gives up with -1. Starting
    // at S1 makes it the 32nd and it is found again.
    const auto beyond = stylesWith(styleChain(33, "<w:outlineLvl w:val=\"2\"/>"));
    const StyleTable beyondTable = buildStyleTable(&beyond->document);
    EXPECT_EQ(resolveStyleValue(beyondTable, "S0", StyleValue::OutlineLevel), -1);
    EXPECT_EQ(resolveStyleValue(beyondTable, "S1", StyleValue::OutlineLevel), 2);
}

TEST(ResolveStyleValue, CycleEndsAndDefaultIsUsedForEmptyId) {
    // A and B are based on each other and neither states bidi, so the walk must end with -1
    // instead of looping. An empty id stands for the default style N, but an unknown id does not
    // fall back to it.
    const auto styles = stylesWith(
        "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:default=\"true\" w:styleId=\"N\"><w:pPr><w:bidi/>"
        "</w:pPr></w:style>");
    const StyleTable table = buildStyleTable(&styles->document);
    EXPECT_EQ(resolveStyleValue(table, "A", StyleValue::Bidi), -1);
    EXPECT_EQ(resolveStyleValue(table, "", StyleValue::Bidi), 1);
    EXPECT_EQ(resolveStyleValue(table, "Missing", StyleValue::Bidi), -1);
}

// --- collected text --------------------------------------------------------------------------

TEST(CollectParagraphText, SkipsWhatIsNotShown) {
    // The expected text comes from a, a space for the tab, b, one space each for br and cr, a
    // hyphen, then c from the insertion and d from the CDATA in the hyperlink. Properties, deleted
    // and moved-away text, field instructions, text box content, the Fallback branch and math add
    // nothing. The double space remains because collecting does not normalise.
    const auto document = documentWithBody(
        "<w:p><w:pPr><w:rPr><w:t>pPr</w:t></w:rPr></w:pPr>"
        "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:cr/><w:noBreakHyphen/></w:r>"
        "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:ins><w:r><w:t>c</w:t></w:r></w:ins>"
        "<w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom>"
        "<w:r><w:instrText>PAGE</w:instrText></w:r>"
        "<w:hyperlink><w:r><w:t><![CDATA[d]]></w:t></w:r></w:hyperlink>"
        "<w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent>"
        "<w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice>"
        "<mc:Fallback><w:t>fallback</w:t></mc:Fallback></mc:AlternateContent></w:r>"
        "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>"
        "</w:p>");
    NamespaceScope scope;
    const pugi::xml_node root = document->document.document_element();
    // The prefixes are declared on the root, while collection starts at the paragraph. Without
    // this push the scope could not resolve w and the elements would not be recognised.
    scope.pushDeclarations(root);
    // The first child of the root is the body, and its first child is the paragraph.
    const pugi::xml_node p = root.first_child().first_child();
    EXPECT_EQ(collectParagraphText(scope, p), "a b  -cd");
}

// The paragraph holds 10000 bytes in runs of 100. After 41 runs the total is 4100, the first above
// 4096, and the upper bound leaves room for one more run. The limit bounds the work and is not an
// exact cut.
TEST(CollectParagraphText, StopsSoonAfterTheLimit) {
    std::string body = "<w:p>";
    for (int i = 0; i < 100; ++i)
        body += "<w:r><w:t>" + std::string(100, 'x') + "</w:t></w:r>";
    body += "</w:p>";
    const auto document = documentWithBody(body);
    NamespaceScope scope;
    const pugi::xml_node root = document->document.document_element();
    scope.pushDeclarations(root);
    const std::string text = collectParagraphText(scope, root.first_child().first_child());
    EXPECT_GT(text.size(), 4096u);
    EXPECT_LE(text.size(), 4200u);
}

// --- OutlineBuilder --------------------------------------------------------------------------

const char* const kHeadingStyles =
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
    "</w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading10\"><w:name w:val=\"Heading 10\"/>"
    "</w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Lvl\"><w:pPr><w:outlineLvl w:val=\"4\"/></w:pPr>"
    "<w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:basedOn w:val=\"Lvl\"/></w:style>";

TEST(OutlineBuilder, LevelsFromParagraphStyleAndName) {
    const auto styles = stylesWith(kHeadingStyles);
    // Expected levels are one-based as in the entries, so outlineLvl 4 in the style Lvl becomes 5
    // and wins over its name, heading 1. A paragraph's own level comes before its style: 9 is a
    // valid value that means no heading and stops the search, whereas 101 is out of range, reads
    // as unset and lets Heading2 supply 2.
    struct Case {
        std::string_view name;
        std::string_view pPr;
        std::int32_t level;  // 0 for no entry
    };
    const Case cases[] = {
        {"style name heading 2", "<w:pStyle w:val=\"Heading2\"/>", 2},
        {"style name heading 10", "<w:pStyle w:val=\"Heading10\"/>", 0},
        {"style outline level beats name", "<w:pStyle w:val=\"Lvl\"/>", 5},
        {"inherited outline level", "<w:pStyle w:val=\"Child\"/>", 5},
        {"own level 0", "<w:outlineLvl w:val=\"0\"/>", 1},
        {"own level 8", "<w:outlineLvl w:val=\"8\"/>", 9},
        {"own level 9 is body text", "<w:pStyle w:val=\"Heading2\"/><w:outlineLvl w:val=\"9\"/>",
         0},
        {"own 101 lets the style decide",
         "<w:pStyle w:val=\"Heading2\"/><w:outlineLvl w:val=\"101\"/>", 2},
        {"own 3x reads 3", "<w:outlineLvl w:val=\"3x\"/>", 4},
        {"unknown style", "<w:pStyle w:val=\"Nope\"/>", 0},
        {"no properties", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outline outline = outlineOf(paragraph("Title", c.pPr), styles.get());
        if (c.level == 0) {
            EXPECT_TRUE(outline.entries.empty());
        } else {
            // Asserts rather than expects, because the next lines index the first entry and would
            // read past an empty vector.
            ASSERT_EQ(outline.entries.size(), 1u);
            EXPECT_EQ(outline.entries[0].level, static_cast<std::uint32_t>(c.level));
            EXPECT_EQ(outline.entries[0].text, "Title");
            EXPECT_EQ(outline.entries[0].paragraph, 0u);
        }
    }
}

TEST(OutlineBuilder, ParagraphNumbersCountTablesAndControlsButNotTextBoxes) {
    const std::string heading = "<w:outlineLvl w:val=\"0\"/>";
    std::string body;
    // Table cells count like body paragraphs, the blank one too, so these two take numbers 0 and
    // 1.
    body +=
        "<w:tbl><w:tr><w:tc>" + paragraph("cell one") + paragraph("") + "</w:tc></w:tr></w:tbl>";
    // The paragraph that hosts the drawing takes number 2. The two inside the text box take no
    // number, and the heading among them gives no entry, so H1 in the content control below is
    // number 3.
    body += "<w:p><w:r><w:drawing><wps:txbx xmlns:wps=\"x\"><w:txbxContent>" +
            paragraph("in box", heading) + paragraph("in box") +
            "</w:txbxContent></wps:txbx></w:drawing></w:r></w:p>";
    body += "<w:sdt><w:sdtContent>" + paragraph("H1", heading) + "</w:sdtContent></w:sdt>";
    // Just the Choice branch is walked: H2 takes number 4, and H3 in the Fallback is neither
    // listed nor counted. Counting both branches would shift the number of each later heading.
    body += "<mc:AlternateContent><mc:Choice>" + paragraph("H2", heading) +
            "</mc:Choice><mc:Fallback>" + paragraph("H3", heading) +
            "</mc:Fallback></mc:AlternateContent>";
    // Normalises to an empty string, so it gives no entry, yet it uses up number 5 and H4 gets 6.
    body += paragraph("  \t ", heading);
    body += paragraph("H4", heading);
    const Outline outline = outlineOf(body);
    ASSERT_EQ(outline.entries.size(), 3u);
    EXPECT_EQ(outline.entries[0].text, "H1");
    EXPECT_EQ(outline.entries[0].paragraph, 3u);
    EXPECT_EQ(outline.entries[1].text, "H2");
    EXPECT_EQ(outline.entries[1].paragraph, 4u);
    EXPECT_EQ(outline.entries[2].text, "H4");
    EXPECT_EQ(outline.entries[2].paragraph, 6u);  // the blank heading still counted
}

TEST(OutlineBuilder, HeadingTextIsNormalisedAndCapped) {
    // 300 bytes are cut to 200. In the second heading the three-byte character would end at byte
    // 202, so all of it is dropped and 199 bytes remain.
    std::string body = paragraph(std::string(300, 'a'), "<w:outlineLvl w:val=\"0\"/>");
    body += paragraph(std::string(199, 'b') + "\xE2\x82\xAC", "<w:outlineLvl w:val=\"1\"/>");
    // The tab element gives one space and the next run adds two more; normalising joins the three
    // into one and drops the trailing newline, leaving one two.
    body +=
        "<w:p><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr><w:r><w:t>one</w:t><w:tab/>"
        "<w:t xml:space=\"preserve\">  two\n</w:t></w:r></w:p>";
    const Outline outline = outlineOf(body);
    ASSERT_EQ(outline.entries.size(), 3u);
    EXPECT_EQ(outline.entries[0].text, std::string(200, 'a'));
    EXPECT_EQ(outline.entries[1].text, std::string(199, 'b'));
    EXPECT_EQ(outline.entries[2].text, "one two");
}

TEST(OutlineBuilder, Direction) {
    struct Case {
        std::string_view name;
        std::string_view styles;
        // Owns its text because the bodies are concatenated at run time, and a view of such a
        // temporary would dangle. The styles can be views since they refer to string literals.
        std::string body;
        bool rightToLeft;
    };
    const std::string_view ltrDefault =
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"N\"><w:pPr><w:bidi "
        "w:val=\"0\"/></w:pPr></w:style>";
    const std::string_view rtlDefault =
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"N\"><w:pPr><w:bidi/></w:pPr>"
        "</w:style>";
    const std::string_view rtlDocDefaults =
        "<w:docDefaults><w:pPrDefault><w:pPr><w:bidi/></w:pPr></w:pPrDefault></w:docDefaults>";
    const std::string_view rtlStyle =
        "<w:style w:type=\"paragraph\" w:styleId=\"R\"><w:pPr><w:bidi/></w:pPr></w:style>"
        "<w:style w:styleId=\"Untyped\"><w:pPr><w:bidi/></w:pPr></w:style>";
    // A first paragraph with text that has bidi on, directly or through its style, makes the
    // document right to left. Otherwise the default style decides, and the document defaults serve
    // when no style states a direction. That is why an explicit off in the first paragraph still
    // gives true under rtlDefault, while bidi on a second paragraph changes nothing. The value
    // comparison is case-sensitive, so False with a capital does not switch bidi off.
    const Case cases[] = {
        {"first paragraph bidi beats ltr default", ltrDefault,
         paragraph("x", "<w:bidi/>") + paragraph("y", "<w:bidi w:val=\"0\"/>"), true},
        {"empty first paragraph does not decide", ltrDefault,
         paragraph("", "<w:bidi/>") + paragraph("y"), false},
        {"first paragraph explicit off, default rtl", rtlDefault,
         paragraph("x", "<w:bidi w:val=\"false\"/>"), true},
        {"bidi from the paragraph's style", rtlStyle, paragraph("x", "<w:pStyle w:val=\"R\"/>"),
         true},
        {"untyped style gives nothing", rtlStyle, paragraph("x", "<w:pStyle w:val=\"Untyped\"/>"),
         false},
        {"doc defaults", rtlDocDefaults, paragraph("x"), true},
        {"doc defaults with no paragraphs", rtlDocDefaults, "", true},
        {"nothing stated", {}, paragraph("x"), false},
        {"second paragraph does not decide", ltrDefault,
         paragraph("x") + paragraph("y", "<w:bidi/>"), false},
        {"capitalised False is on", {}, paragraph("x", "<w:bidi w:val=\"False\"/>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Named so that the parsed styles stay alive while outlineOf builds its table from them.
        const auto styles = stylesWith(c.styles);
        EXPECT_EQ(outlineOf(c.body, styles.get()).rightToLeft, c.rightToLeft);
    }
}

TEST(OutlineBuilder, OnlyWordDocumentsHaveAnOutline) {
    // The root has the right namespace but the wrong local name, and its body holds a heading with
    // bidi on. Both results must stay at their defaults, which shows that the root is checked
    // before the body is walked.
    std::string text = "<w:other xmlns:w=\"";
    text += kW;
    text += "\"><w:body>" + paragraph("x", "<w:outlineLvl w:val=\"0\"/><w:bidi/>") +
            "</w:body></w:other>";
    const auto part = parse(text);
    const StyleTable table;
    OutlineBuilder builder(table);
    builder.run(part->document);
    EXPECT_TRUE(builder.entries().empty());
    EXPECT_FALSE(builder.rightToLeft());
}

TEST(OutlineBuilder, StrictNamespaceAndOtherPrefixes) {
    // Uses the Strict namespace address and the prefix doc, so matching has to go by namespace and
    // accept both addresses. The level comes from the paragraph itself, because the style table is
    // empty: outlineLvl 1 gives entry level 2.
    const auto part = parse(
        "<doc:document xmlns:doc=\"http://purl.oclc.org/ooxml/wordprocessingml/main\">"
        "<doc:body><doc:p><doc:pPr><doc:outlineLvl doc:val=\"1\"/></doc:pPr><doc:r><doc:t>S"
        "</doc:t></doc:r></doc:p></doc:body></doc:document>");
    const StyleTable table;
    OutlineBuilder builder(table);
    builder.run(part->document);
    ASSERT_EQ(builder.entries().size(), 1u);
    EXPECT_EQ(builder.entries()[0].level, 2u);
    EXPECT_EQ(builder.entries()[0].text, "S");
}

}  // namespace
}  // namespace tarnleaf::core
