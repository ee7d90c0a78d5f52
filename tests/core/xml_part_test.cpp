/*
 * Exercises XML part parsing, serialization, text escaping, link-target checks and on/off values.
 * Parsing tests go through parse(), which returns the part, its error and the result together, so
 * a test can look at a refusal or walk the resulting tree. Refusal tables run through
 * expectOutcome(), where an empty code means the text must parse. The table from serializeCases()
 * feeds both writers: one test compares serializeXml with literal output, the other uses
 * serializeXml as the reference for the releasing writer. That second test parses each input
 * twice, because the releasing writer empties its document.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {
namespace {

// The part sits on the heap, so returning or moving a Parsed keeps the XmlPart at one address, and
// node handles taken from its document stay usable while the Parsed lives.
struct Parsed {
    std::unique_ptr<XmlPart> part = std::make_unique<XmlPart>();
    OpenError error;
    bool ok = false;
};

// The text must be in the part before parseXmlPart runs, since the parser takes its input from
// there. Leaving limits out tests the default OpenLimits.
Parsed parse(std::string text, const OpenLimits& limits = {}) {
    Parsed p;
    p.part->text = std::move(text);
    p.ok = parseXmlPart(*p.part, limits, p.error);
    return p;
}

// Widens each byte by adding a zero high byte, which is correct for ASCII only. With the BOM, "<r"
// becomes FF FE 3C 00 72 00.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out;
    if (bom) out += "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The innermost element sits exactly at the given depth: nested(2) is <e><e></e></e>, and
// nested(0) is an empty string.
std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<e>";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// The extra text goes in verbatim after the generated attributes, so it must bring its own leading
// space. With count 2 and " a0=\"w\"" the result is <r a0="v" a1="v" a0="w"/>.
std::string manyAttributes(std::size_t count, std::string_view extra) {
    std::string text = "<r";
    for (std::size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"v\"";
    text += extra;
    text += "/>";
    return text;
}

// The text is an owning string because some rows are built at run time or hold NUL bytes, while
// the other two fields only view literals.
struct RefusalCase {
    std::string_view attack;
    std::string text;
    std::string_view code;  // empty: parses
};

// Checks both directions: an accepted text must leave the error unset, and a refused one must
// carry the code together with its matching message.
void expectOutcome(const RefusalCase& c) {
    SCOPED_TRACE(c.attack);
    Parsed p = parse(c.text);
    if (c.code.empty()) {
        EXPECT_TRUE(p.ok);
        EXPECT_FALSE(p.error.failed()) << p.error.code();
        return;
    }
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error.code(), c.code);
    // The message is derived from the code so that rows needn't repeat it. Any code other than the
    // doctype and depth ones is paired with the malformed message, so a row with a new code needs
    // a new branch here.
    const std::string_view message = c.code == errors::kXmlDoctype   ? errors::kXmlDoctypeMessage
                                     : c.code == errors::kXmlTooDeep ? errors::kXmlTooDeepMessage
                                                                     : errors::kXmlMalformedMessage;
    EXPECT_EQ(p.error.message(), message);
}

TEST(ParseXmlPart, RefusesDtdMarkupWherever) {
    // The keyword is refused in any letter case and even inside CDATA or a comment, where XML
    // would treat it as plain text. Escaped or cut-off keywords don't count as a DTD. In UTF-16 a
    // zero byte follows every ASCII character, so a byte search for the keyword can't match and
    // the refusal has to come from the decoded content. The broken UTF-16 doctype must still
    // report the doctype code, not the malformed one.
    const RefusalCase cases[] = {
        {"plain doctype", "<!DOCTYPE r><r/>", errors::kXmlDoctype},
        {"lower-case doctype", "<!doctype r><r/>", errors::kXmlDoctype},
        {"doctype after the root", "<r/><!DoCtYpE r>", errors::kXmlDoctype},
        {"doctype inside CDATA", "<r><![CDATA[<!DOCTYPE x>]]></r>", errors::kXmlDoctype},
        {"doctype inside a comment", "<r><!-- <!doctype --></r>", errors::kXmlDoctype},
        {"mixed-case entity", "<!EnTiTy x \"y\"><r/>", errors::kXmlDoctype},
        {"entity inside CDATA", "<r><![CDATA[<!ENTITY]]></r>", errors::kXmlDoctype},
        {"entity at the very end", "<r/><!entity", errors::kXmlDoctype},
        {"doctype with an internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>",
         errors::kXmlDoctype},
        {"escaped doctype text is just text", "<r>&lt;!DOCTYPE r&gt;</r>", ""},
        {"space between <! and the keyword", "<r><![CDATA[<! DOCTYPE]]></r>", ""},
        {"a truncated keyword is not a DTD, but not XML either", "<r/><!DOCTYP",
         errors::kXmlMalformed},
        {"truncated entity keyword", "<r/><!ENTIT", errors::kXmlMalformed},
        {"UTF-16 doctype slips past the raw scan", utf16le("<!DOCTYPE r><r/>", true),
         errors::kXmlDoctype},
        {"UTF-16 doctype without a BOM", utf16le("<?xml version=\"1.0\"?><!DOCTYPE r><r/>", false),
         errors::kXmlDoctype},
        {"UTF-16 broken doctype", utf16le("<!DOCTYPE r [<r/>", true), errors::kXmlDoctype},
        {"UTF-16 part without a DTD", utf16le("<r a=\"1\">text</r>", true), ""},
    };
    for (const auto& c : cases)
        expectOutcome(c);
}

TEST(ParseXmlPart, RefusesPartsThatAreNotOneDocument) {
    // The NUL row passes its length, 3 + 1 + 4 = 8 bytes. Without it the string would end at the
    // NUL and leave "<r>", which is refused for being unclosed, so the row would pass without
    // testing the NUL.
    const RefusalCase cases[] = {
        {"empty part", "", errors::kXmlMalformed},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", errors::kXmlMalformed},
        {"whitespace only", " \r\n\t ", errors::kXmlMalformed},
        {"text only", "just text", errors::kXmlMalformed},
        {"comment only", "<!-- nothing -->", errors::kXmlMalformed},
        {"unclosed root", "<r>", errors::kXmlMalformed},
        {"mismatched end tag", "<a></b>", errors::kXmlMalformed},
        {"unknown entity is left as text, never expanded", "<r>&bogus;</r>", ""},
        {"NUL in the middle", std::string("<r>\0</r>", 8), errors::kXmlMalformed},
        {"declaration and root", "<?xml version=\"1.0\"?><r/>", ""},
        {"BOM and root", "\xEF\xBB\xBF<r/>", ""},
    };
    for (const auto& c : cases)
        expectOutcome(c);
}

TEST(ParseXmlPart, RefusesRepeatedAttributesByQualifiedName) {
    // Names are compared as written, prefix included and case-sensitive. That is why w:x and v:x
    // are accepted together even when both prefixes are bound to one URI. The helper's count
    // excludes the extra attribute, so 31 plus the repeat makes 32 and 32 plus the repeat makes
    // 33.
    const RefusalCase cases[] = {
        {"x twice", "<r x=\"1\" x=\"2\"/>", errors::kXmlMalformed},
        {"repeat on a nested element", "<r><s/><s a=\"\" b=\"\" a=\"\"/></r>",
         errors::kXmlMalformed},
        {"w:x twice", "<r xmlns:w=\"u\" w:x=\"1\" w:x=\"2\"/>", errors::kXmlMalformed},
        {"w:x and v:x bound to the same URI",
         "<r xmlns:w=\"u\" xmlns:v=\"u\" w:x=\"1\" v:x=\"2\"/>", ""},
        {"x and w:x", "<r xmlns:w=\"u\" x=\"1\" w:x=\"2\"/>", ""},
        {"names differing in case", "<r x=\"1\" X=\"2\"/>", ""},
        {"32 attributes, last repeats the first", manyAttributes(31, " a0=\"w\""),
         errors::kXmlMalformed},
        {"33 attributes, last repeats the first", manyAttributes(32, " a0=\"w\""),
         errors::kXmlMalformed},
        {"many attributes, repeat in the middle", manyAttributes(500, " a250=\"w\" b=\"\""),
         errors::kXmlMalformed},
        {"many distinct attributes", manyAttributes(5000, ""), ""},
    };
    for (const auto& c : cases)
        expectOutcome(c);
}

TEST(ParseXmlPart, BoundsNesting) {
    // The default limit is inclusive: 256 levels parse and 257 are refused.
    EXPECT_TRUE(parse(nested(256)).ok);
    Parsed deep = parse(nested(257));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.error.code(), errors::kXmlTooDeep);
    EXPECT_EQ(deep.error.message(), errors::kXmlTooDeepMessage);

    // Top-level nodes are at depth 1 whatever precedes the root.
    EXPECT_TRUE(parse("<?xml version=\"1.0\"?>\n" + nested(256)).ok);

    // Text below the deepest element is not an element and is not counted.
    EXPECT_TRUE(parse("<a><b>text</b></a>", OpenLimits{.maxXmlDepth = 2}).ok);
    // Here c is an element at depth 3, one past the limit of 2, unlike the text at the same place
    // in the line above.
    EXPECT_FALSE(parse("<a><b><c/></b></a>", OpenLimits{.maxXmlDepth = 2}).ok);

    // The walk is iterative: a very deep part is refused, not a crash.
    Parsed veryDeep = parse(nested(200000));
    EXPECT_EQ(veryDeep.error.code(), errors::kXmlTooDeep);
}

TEST(ParseXmlPart, DepthIsMeasuredAfterClimbingBackOut) {
    // Siblings after a deep branch sit at their own depth, not the branch's.
    std::string text = "<r>" + nested(254) + nested(254) + "<s><t/></s></r>";
    // The root is at depth 1, so each nested(254) ends at 255. A walk that forgot to count back
    // down after the first branch would put the second one far beyond 256 and refuse this text.
    EXPECT_TRUE(parse(text).ok);
    // The s element is at depth 2, so the 255 levels inside it reach 257, one too many, although
    // the branch before it was within the limit.
    std::string tooDeep = "<r>" + nested(254) + "<s>" + nested(255) + "</s></r>";
    EXPECT_EQ(parse(tooDeep).error.code(), errors::kXmlTooDeep);
}

TEST(ParseXmlPart, FirstRecordedErrorIsKept) {
    auto part = std::make_unique<XmlPart>();
    part->text = "<!DOCTYPE r><r/>";
    // The error already holds a failure when parsing starts. The parse must still return false for
    // the doctype, but the code recorded first stays.
    OpenError error;
    (void)error.record(errors::kCorruptZip, errors::kCorruptZipMessage);
    EXPECT_FALSE(parseXmlPart(*part, OpenLimits{}, error));
    EXPECT_EQ(error.code(), errors::kCorruptZip);
}

TEST(ParseXmlPart, KeepsWhitespaceAndCdataDropsCommentsAndPis) {
    // The input mixes all three line-ending forms. In text, both \r\n and a lone \r become \n; in
    // the attribute, the tab and the \r\n pair each become one space, which gives "x y z".
    Parsed p = parse(
        "<?xml version=\"1.0\"?><r><!-- c --><?pi x?><t> </t><![CDATA[a<b]]>"
        "<u a=\"x\ty\r\nz\">l1\r\nl2\rl3 &amp; &#65;</u></r>");
    ASSERT_TRUE(p.ok);
    // The declaration is kept as a node of its own, so the root element isn't the document's first
    // child and has to be looked up by name.
    pugi::xml_node first = p.part->document.first_child();
    EXPECT_EQ(first.type(), pugi::node_declaration);
    pugi::xml_node r = p.part->document.child("r");
    pugi::xml_node t = r.first_child();
    ASSERT_EQ(std::string_view(t.name()), "t");  // comment and PI are gone
    // pugixml drops whitespace-only text by default, so this node exists only if the parse asks
    // for it. Losing it would delete the spaces between runs of a document.
    EXPECT_EQ(t.first_child().type(), pugi::node_pcdata);
    EXPECT_EQ(std::string_view(t.first_child().value()), " ");
    // CDATA keeps its own node type instead of merging into ordinary text, so it can be written
    // back as CDATA.
    EXPECT_EQ(t.next_sibling().type(), pugi::node_cdata);
    EXPECT_EQ(std::string_view(t.next_sibling().value()), "a<b");
    pugi::xml_node u = r.child("u");
    EXPECT_EQ(std::string_view(u.attribute("a").value()), "x y z");
    EXPECT_EQ(std::string_view(u.text().get()), "l1\nl2\nl3 & A");
}

TEST(ParseXmlPart, DecodesUtf16IntoUtf8) {
    std::string text = "\xFF\xFE";
    // Builds the bytes by hand because utf16le() handles ASCII only. U+00E9 is stored as E9 00,
    // low byte first, and must come back as the UTF-8 pair C3 A9.
    for (char16_t c : std::u16string(u"<r>\u00e9</r>")) {
        text.push_back(static_cast<char>(c & 0xFF));
        text.push_back(static_cast<char>(c >> 8));
    }
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(std::string_view(p.part->document.child("r").text().get()), "\xC3\xA9");
}

// Only the WritesCompactUtf8 test reads the output field. The releasing test computes its
// expectation, so the rows it adds leave the field empty.
struct SerializeCase {
    std::string_view what;
    std::string input;
    std::string output;
};

// An encoding is rewritten to UTF-8 only where the declaration names one, and a missing
// declaration is replaced by the default. Line breaks between the declaration and the root vanish,
// while whitespace inside the root survives byte for byte.
std::vector<SerializeCase> serializeCases() {
    return {
        {"windows-1252 declaration now says UTF-8",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<r>x</r>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>x</r>"},
        {"latin-1 bytes come out as UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r>\xE9</r>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r>\xC3\xA9</r>"},
        {"no encoding attribute is not given one", "<?xml version=\"1.0\"?><r/>",
         "<?xml version=\"1.0\"?><r/>"},
        {"no declaration gets the default one", "<r/>", "<?xml version=\"1.0\"?><r/>"},
        {"a declaration value holding ?> gives way to the default one",
         "<?xml vsion=\"1.?>?>/\"/><r/>", "<?xml version=\"1.0\"?><r/>"},
        {"so does one after the root", "<?xml version=\"1.0\"?><r/><?xml vsion=\"1.?>?>/\"/><q/>",
         "<?xml version=\"1.0\"?><r/><q/>"},
        {"whitespace text survives", "<r>\n  <t> </t>\n</r>",
         "<?xml version=\"1.0\"?><r>\n  <t> </t>\n</r>"},
        {"escapes are written back", "<r a=\"&quot;&lt;&amp;\">&lt;&amp;&gt;</r>",
         "<?xml version=\"1.0\"?><r a=\"&quot;&lt;&amp;\">&lt;&amp;&gt;</r>"},
        {"UTF-16 part", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", true),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"},
    };
}

TEST(SerializeXml, WritesCompactUtf8) {
    for (const auto& c : serializeCases()) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.input);
        ASSERT_TRUE(p.ok) << p.error.code();
        EXPECT_EQ(serializeXml(p.part->document), c.output);
    }
}

// Joins the pieces in order and checks on the way that none exceeds the size bound, which is
// inclusive. EXPECT is needed here because googletest's ASSERT macros work only in functions
// returning void.
std::string joined(const XmlTextPieces& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), kXmlTextPieceBytes);
        text += piece;
    }
    return text;
}

// The releasing writer rebuilds the tags of the elements it takes apart, so every shape of the
// top of a tree must come out as the whole-document save writes it.
TEST(SerializeXmlReleasing, WritesTheSameBytesAsSerializeXml) {
    std::vector<SerializeCase> cases = serializeCases();
    // The 3000 paragraphs take 60 to 66 bytes each, about 196 KB in all, with an escape in each
    // one and in the root's own attribute.
    std::string big = "<w:document xmlns:w=\"u\" w:a=\"&amp;&lt;&quot;&#1;'>\"><w:body>";
    for (int i = 0; i < 3000; ++i) {
        big += "<w:p w:id=\"" + std::to_string(i) + "\"><w:r><w:t>text &amp; more " +
               std::to_string(i) + "</w:t></w:r></w:p>\n";
    }
    big += "<w:sectPr/></w:body></w:document>";
    const SerializeCase shapes[] = {
        {"empty root", "<r></r>", ""},
        {"text right under the root", "<r>a&amp;b<![CDATA[<c>]]>d</r>", ""},
        {"escapes in the tags of the top two levels",
         "<r x=\"&lt;&amp;&quot;&#9;&#1;\"><b y=\"'&gt;\"><c z=\"&quot;\">t</c></b></r>", ""},
        {"empty elements at every level", "<r><b/><b><c/></b><b></b></r>", ""},
        {"two top-level elements with children", "<a><b><c/></b></a><q><b>t</b></q>", ""},
        {"declaration between top-level elements",
         "<?xml version=\"1.0\"?><a><b/></a><?xml version=\"2\"?><q><b/></q>", ""},
        {"prefixed names and declarations",
         "<x:r xmlns:x=\"u\" xmlns=\"d\"><x:b x:v=\"1\"><c/></x:b></x:r>", ""},
        {"deep tree", "<a><b><c><d><e>t</e></d></c></b></a>", ""},
        {"body of many pieces", big, ""},
    };
    cases.insert(cases.end(), std::begin(shapes), std::end(shapes));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both documents come from the same input but are parsed apart, since the releasing writer
        // consumes the tree that the reference output would otherwise need.
        Parsed whole = parse(c.input);
        Parsed released = parse(c.input);
        ASSERT_TRUE(whole.ok && released.ok);
        const std::string expected = serializeXml(whole.part->document);
        EXPECT_EQ(joined(serializeXmlReleasing(released.part->document)), expected);
        // A null handle here means that no top-level element is left, so the tree really was
        // released during writing.
        EXPECT_FALSE(released.part->document.document_element());
    }
}

TEST(AppendXmlEscaped, EscapesTheFivePredefinedEntitiesOnly) {
    // The existing prefix shows that the function appends and doesn't overwrite. Tabs, newlines,
    // UTF-8 bytes and even the control byte 01 pass through unchanged.
    std::string out = "keep:";
    appendXmlEscaped(out, "<&\"'>\t\n\xC3\xA9\x01 end");
    EXPECT_EQ(out, "keep:&lt;&amp;&quot;&apos;&gt;\t\n\xC3\xA9\x01 end");
    std::string plain;
    appendXmlEscaped(plain, "");
    EXPECT_EQ(plain, "");
}

TEST(IsAllowedLinkTarget, AcceptsOnlyWebAndMailSchemes) {
    struct Case {
        std::string_view target;
        bool allowed;
    };
    // Only the text before the first colon counts: it must equal http, https or mailto in any
    // letter case. Nothing needs to follow the colon, so "https:" passes, but a leading space, a
    // percent escape or a longer word such as "httpx" doesn't.
    const Case cases[] = {
        {"http://example.com", true},
        {"HTTPS://example.com", true},
        {"MailTo:a@b.c", true},
        {"https:", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"example.com", false},
        {":http", false},
        {" http://x", false},
        {"ht%74p://x", false},
        {"http ://x", false},
        {"\xC4\xA7ttp://x", false},
        {"httpx://x", false},
        {"/relative:path", false},
        {"ftp://x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(isAllowedLinkTarget(c.target), c.allowed);
    }
}

TEST(IsOn, ReadsOoxmlOnOffValues) {
    struct Case {
        std::string_view element;
        bool on;
    };
    // Off is matched exactly: "0", "false" and "off". Other values count as on, including "False",
    // "OFF" and " 0", because neither case nor spaces are normalized.
    const Case cases[] = {
        {"<b/>", true},
        {"<b val=\"\"/>", true},
        {"<b val=\"1\"/>", true},
        {"<b val=\"true\"/>", true},
        {"<b val=\"on\"/>", true},
        {"<b val=\"False\"/>", true},
        {"<b val=\"OFF\"/>", true},
        {"<b val=\"0\"/>", false},
        {"<b val=\"false\"/>", false},
        {"<b val=\"off\"/>", false},
        {"<b val=\" 0\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Parsed p = parse(std::string(c.element));
        ASSERT_TRUE(p.ok);
        // For an element without the attribute, pugixml returns a null handle, and isOn must read
        // that as on.
        EXPECT_EQ(isOn(p.part->document.child("b").attribute("val")), c.on);
    }
}

}  // namespace
}  // namespace tarnleaf::core
