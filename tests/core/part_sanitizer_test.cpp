/*
 * Tests how a word-processing package is rebuilt into a reduced one: which parts, relationships
 * and elements survive, and which findings are counted as features. Package-level tests assemble a
 * source with DocxBuilder, hand it to sanitise(), which opens the bytes and reads the produced
 * package back into an Output, and then search its entries as text. Tests built on Direct call
 * sanitizeXmlPart on single parts instead, so they can look at the context that a whole open
 * hides. Calls made on one Direct share that context, so their order within a test matters.
 */
#include "tarnleaf/core/part_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/outline.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {
namespace {

using testing::DocxBuilder;
using testing::relType;

constexpr std::string_view kHeaderType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
constexpr std::string_view kFontTableType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml";
constexpr std::string_view kCommentsType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml";

// Root is a local name without its prefix: "hdr" with empty content gives a w:hdr element with
// nothing inside. Content is spliced in unescaped, so it has to be well-formed already. Only the
// w, r and m prefixes are declared; content that uses another prefix must declare it itself.
std::string storyXml(std::string_view root, std::string_view content) {
    std::string out = "<w:";
    out += root;
    out +=
        " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
        " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">";
    out += content;
    out += "</w:";
    out += root;
    out += ">";
    return out;
}

// The wp, a and pic prefixes are left undeclared here, so the fragment depends on the root it is
// placed in. storyXml declares none of the three, which is why pictures from this helper go into
// the main body.
std::string picture(std::string_view id) {
    std::string out =
        "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill>"
        "<a:blip r:embed=\"";
    out += id;
    out +=
        "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
        "</w:r></w:p>";
    return out;
}

// Neither argument is escaped, so a text or id with an ampersand or angle bracket would break the
// document.
std::string hyperlink(std::string_view id, std::string_view text) {
    return "<w:p><w:hyperlink r:id=\"" + std::string(id) + "\"><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:hyperlink></w:p>";
}

// Pictures are kept only when their bytes are one; this is the start of a PNG.
const std::string kPngBytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);

// Needs just the w and m prefixes, both of which storyXml declares, so the same text serves in a
// header as well as in the body.
constexpr std::string_view kEquation = "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>";

// The produced package, read back entry by entry.
struct Output {
    OpenResult result;
    // names[i] and data[i] belong to the same entry and follow the order in which the package
    // lists them. Repeated names are kept, which lets tests count copies and check entry order.
    std::vector<std::string> names;
    std::vector<std::string> data;

    // Compares names exactly, including letter case, and returns the first match or null. The
    // pointer refers into data, so it is good only while this Output lives and data is unchanged.
    const std::string* find(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &data[i];
        }
        return nullptr;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // A missing entry reads as an empty string. A check that some text is absent therefore also
    // passes when the whole entry is absent, while a check that text is present fails.
    std::string text(std::string_view name) const {
        const std::string* found = find(name);
        return found ? *found : std::string();
    }
    // Zero stands for a feature that was not reported, so tests can compare counts without first
    // looking for the entry.
    std::uint32_t feature(FeatureCode code) const {
        for (const FeatureCount& f : result.features) {
            if (f.code == code) return f.count;
        }
        return 0;
    }
};

// Runs the full open and then unpacks the result under the same limits, so the output has to
// satisfy the reader that took the source. Use it just for sources expected to open; tests of
// failing input call openDocumentBytes themselves.
Output sanitise(const DocxBuilder& builder) {
    Output out;
    const OpenLimits limits;
    out.result = openDocumentBytes(builder.build(), limits);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns an Output.
    EXPECT_TRUE(out.result.ok) << out.result.errorCode;
    // After a failed open there is no package to read, so names and data stay empty and the
    // caller's checks run on the result alone.
    if (!out.result.ok) return out;
    OpenError error;
    ZipPackage package(out.result.package, limits);
    EXPECT_TRUE(package.open(error));
    for (const ZipEntry& entry : package.entries()) {
        std::string data;
        EXPECT_TRUE(package.readPart(entry, data, error));
        out.names.push_back(entry.name);
        out.data.push_back(std::move(data));
    }
    return out;
}

// Plain case-sensitive substring search. An id that begins another id matches both: "rIdS" would
// also be found in "rIdSet", so ids within one test should not be prefixes of each other when they
// are searched for.
bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// --- tables ----------------------------------------------------------------------------------

TEST(PartKindForType, Table) {
    struct Case {
        std::string_view shortType;
        // No value means the relationship type does not lead to one of the XML part kinds.
        // Comments and images are in that group and are covered by tests of their own further
        // down.
        std::optional<PartKind> kind;
    };
    // Matching is exact. The effects type is listed both with and without a space, and both
    // spellings must give Auxiliary, while an empty type gives no kind.
    const Case cases[] = {
        {"header", PartKind::Story},
        {"footer", PartKind::Story},
        {"footnotes", PartKind::Story},
        {"endnotes", PartKind::Story},
        {"styles", PartKind::Styles},
        {"settings", PartKind::Settings},
        {"fonttable", PartKind::FontTable},
        {"styleswitheffects", PartKind::Auxiliary},
        {"styleswith effects", PartKind::Auxiliary},
        {"numbering", PartKind::Auxiliary},
        {"theme", PartKind::Auxiliary},
        {"websettings", PartKind::Auxiliary},
        {"Header", std::nullopt},  // callers pass the lower-cased short type
        {"comments", std::nullopt},
        {"image", std::nullopt},
        {"hyperlink", std::nullopt},
        {"officedocument", std::nullopt},
        {"glossarydocument", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortType);
        EXPECT_EQ(partKindForType(c.shortType), c.kind);
    }
}

// The first loop walks the production list itself, so a type added there is covered without
// touching the test. The remaining checks fix the comparison rule: letter case is ignored, but a
// trailing space is not trimmed and makes the type unknown.
TEST(AllowedImageTypes, Table) {
    for (const std::string_view type : allowedImageTypes)
        EXPECT_TRUE(isAllowedImageType(type));
    EXPECT_TRUE(isAllowedImageType("IMAGE/PNG"));
    for (const std::string_view type :
         {"image/svg+xml", "", "image/png ", "image/webp", "application/octet-stream"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(isAllowedImageType(type));
    }
}

// --- direct calls ----------------------------------------------------------------------------

// An opened source package and a sanitise context over it.
struct Direct {
    // The package must be open before its content types can be parsed from it. Failures are
    // recorded as test failures but do not stop construction, as a constructor cannot return early
    // through ASSERT.
    explicit Direct(const DocxBuilder& builder) : bytes(builder.build()), package(bytes, limits) {
        EXPECT_TRUE(package.open(error));
        EXPECT_TRUE(parseContentTypes(package, contentTypes, error));
    }
    // Members are constructed in the order declared here, whatever the initialiser list says.
    // bytes and limits have to stand above package, which is built from them.
    std::string bytes;
    OpenLimits limits;
    OpenError error;
    OpenResult result;
    ContentTypeMap contentTypes;
    ZipPackage package;
    // Declared last because its initialiser uses five of the members above it. Moved higher, it
    // would be handed members that are not constructed yet.
    SanitizeContext context{package, contentTypes, limits, result, error};
};

TEST(SanitizeXmlPart, AbsentAndRepeatedPartsAreNotErrors) {
    DocxBuilder b;
    b.addPart("word/numbering.xml", storyXml("numbering", ""),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml");
    Direct d(b);
    // An absent part counts as success and leaves no trace: it is neither output nor noted in
    // writtenParts.
    EXPECT_TRUE(sanitizeXmlPart(d.context, "word/missing.xml", PartKind::Auxiliary));
    EXPECT_TRUE(d.context.outputParts.empty());
    EXPECT_EQ(d.context.writtenParts.count("word/missing.xml"), 0u);

    EXPECT_TRUE(sanitizeXmlPart(d.context, "word/numbering.xml", PartKind::Auxiliary));
    // The same part under other letter case is recognised as already written. The call still
    // succeeds, but the output keeps one entry, under the name first used.
    EXPECT_TRUE(sanitizeXmlPart(d.context, "WORD/Numbering.xml", PartKind::Auxiliary));
    ASSERT_EQ(d.context.outputParts.size(), 1u);
    EXPECT_EQ(d.context.outputParts[0].name, "word/numbering.xml");
    EXPECT_EQ(d.context.writtenParts.count("word/numbering.xml"), 1u);
    EXPECT_FALSE(d.error.failed());
}

// The header's link is dropped even though its target exists and was written just before, so the
// reason can only be that a header, not the main part, owns the link.
TEST(SanitizeXmlPart, OnlyTheMainPartKeepsLinksToSubParts) {
    DocxBuilder b;
    b.addPart("word/styles.xml", storyXml("styles", ""), testing::kStylesContentType);
    b.addPart("word/header1.xml", storyXml("hdr", ""), kHeaderType);
    b.addRelationship("word/header1.xml", "rIdS", relType("styles"), "styles.xml");
    Direct d(b);
    ASSERT_TRUE(sanitizeXmlPart(d.context, "word/styles.xml", PartKind::Styles));
    ASSERT_TRUE(sanitizeXmlPart(d.context, "word/header1.xml", PartKind::Story));
    // Styles and header make two entries. Had the link been kept, word/_rels/header1.xml.rels
    // would have been a third.
    ASSERT_EQ(d.context.outputParts.size(), 2u);  // no relationships part for the header
    EXPECT_NE(d.context.stylesPart, nullptr);
}

// Both parts are accepted, but the second must not replace the first in stylesPart. The two style
// ids show which one was kept: the table built from it knows A and not B.
TEST(SanitizeXmlPart, FirstStylesPartIsKeptForTheOutline) {
    DocxBuilder b;
    b.addPart("word/styles.xml",
              storyXml("styles", "<w:style w:type=\"paragraph\" w:styleId=\"A\"/>"),
              testing::kStylesContentType);
    b.addPart("word/styles2.xml",
              storyXml("styles", "<w:style w:type=\"paragraph\" w:styleId=\"B\"/>"),
              testing::kStylesContentType);
    Direct d(b);
    ASSERT_TRUE(sanitizeXmlPart(d.context, "word/styles.xml", PartKind::Styles));
    ASSERT_TRUE(sanitizeXmlPart(d.context, "word/styles2.xml", PartKind::Styles));
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(d.context.stylesPart, nullptr);
    const StyleTable table = buildStyleTable(&d.context.stylesPart->document);
    EXPECT_EQ(table.styles.count("A"), 1u);
    EXPECT_EQ(table.styles.count("B"), 0u);
}

// --- relationship filter ---------------------------------------------------------------------

TEST(SanitizeXmlPart, HeaderReachedTwiceIsSanitisedOnceAndBothLinksStay) {
    DocxBuilder b;
    b.body(
        "<w:p><w:r><w:t>Body</w:t></w:r></w:p><w:sectPr><w:headerReference r:id=\"rIdA\"/>"
        "<w:headerReference r:id=\"rIdB\"/></w:sectPr>");
    b.addPart("word/header1.xml", storyXml("hdr", "<w:p><w:r><w:t>H</w:t></w:r></w:p>"),
              kHeaderType);
    b.addRelationship("word/document.xml", "rIdA", relType("header"), "header1.xml");
    // An absolute target in other letter case, where rIdA uses a relative one. Both resolve to
    // word/header1.xml, so they exercise the recognition of a part already handled.
    b.addRelationship("word/document.xml", "rIdB", relType("header"), "/word/HEADER1.xml");
    const Output out = sanitise(b);
    int headers = 0;
    for (const std::string& name : out.names)
        headers += name == "word/header1.xml";
    EXPECT_EQ(headers, 1);
    // Each reference in the section properties needs its own relationship, so writing the header
    // once must not cost the second id.
    const std::string rels = out.text("word/_rels/document.xml.rels");
    EXPECT_TRUE(contains(rels, "Id=\"rIdA\""));
    EXPECT_TRUE(contains(rels, "Id=\"rIdB\""));
}

TEST(SanitizeXmlPart, MissingStylesPartIsDroppedAndOutlineUsesNoStyles) {
    DocxBuilder b;
    b.body("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>T</w:t></w:r></w:p>");
    // The target is never added to the package. This is the only relationship set on the document,
    // so dropping it leaves no relationships part at all.
    b.addRelationship("word/document.xml", "rIdS", relType("styles"), "styles.xml");
    const Output out = sanitise(b);
    EXPECT_FALSE(out.has("word/_rels/document.xml.rels"));
    // Heading1 is merely a style id here. Without a style table it yields no level, so the
    // paragraph does not reach the outline.
    EXPECT_TRUE(out.result.outline.empty());
}

TEST(SanitizeXmlPart, ImagesKeptOnlyWhenInternalAllowedAndStillUsed) {
    DocxBuilder b;
    b.addDefault("png", "image/png");
    b.addDefault("svg", "image/svg+xml");
    b.body(picture("rIdOk") + picture("rIdRemote") + picture("rIdSvg") + picture("rIdNoType") +
           "<w:del><w:r><w:drawing><a:blip r:embed=\"rIdDeleted\"/></w:drawing></w:r></w:del>");
    // The prefix constant has an explicit length of 16 because it contains NUL bytes, at which a
    // plain literal conversion would stop. The suffixes make the two valid pictures differ.
    b.addPart("word/media/ok.png", kPngBytes + "OK");
    b.addPart("word/media/v.svg", "<svg/>");
    // The name has no extension for a default to match and no type is given, so this part ends up
    // without a content type.
    b.addPart("word/media/notype", "??");
    // Valid bytes with an allowed type: the one reason for it to go is that its sole use sits
    // inside a tracked deletion.
    b.addPart("word/media/deleted.png", kPngBytes + "DEL");
    b.addRelationship("word/document.xml", "rIdOk", relType("image"), "media/ok.png");
    b.addRelationship("word/document.xml", "rIdRemote", relType("image"),
                      "http://example.com/x.png", true);
    b.addRelationship("word/document.xml", "rIdSvg", relType("image"), "media/v.svg");
    b.addRelationship("word/document.xml", "rIdNoType", relType("image"), "media/notype");
    b.addRelationship("word/document.xml", "rIdDeleted", relType("image"), "media/deleted.png");
    const Output out = sanitise(b);

    EXPECT_TRUE(out.has("word/media/ok.png"));
    for (const std::string_view gone :
         {"word/media/v.svg", "word/media/notype", "word/media/deleted.png"}) {
        EXPECT_FALSE(out.has(gone)) << gone;
    }
    const std::string rels = out.text("word/_rels/document.xml.rels");
    EXPECT_TRUE(contains(rels, "rIdOk"));
    for (const std::string_view id : {"rIdRemote", "rIdSvg", "rIdNoType", "rIdDeleted"}) {
        // Relationship and body are checked together, because a reference left in the body without
        // its relationship would point nowhere.
        EXPECT_FALSE(contains(rels, id)) << id;
        EXPECT_FALSE(contains(out.text("word/document.xml"), id)) << id;
    }
    // The remote picture, and the two pictures whose parts are not allowed pictures; the deleted
    // one went with its tracked deletion and is not reported.
    EXPECT_EQ(out.feature(FeatureCode::RemoteImage), 3u);
    EXPECT_EQ(out.feature(FeatureCode::ExternalContent), 0u);  // an external image is not that
}

TEST(SanitizeXmlPart, HyperlinkTargets) {
    struct Case {
        std::string_view target;
        bool external;
        bool kept;
    };
    // The scheme decides for external targets, ignoring letter case: https and mailto stay, while
    // javascript, file and a target with no scheme go. An internal target goes as well, whatever
    // it names.
    const Case cases[] = {
        {"https://example.com/", true, true}, {"HTTPS://example.com/", true, true},
        {"mailto:a@example.com", true, true}, {"javascript:alert(1)", true, false},
        {"file:///etc/passwd", true, false},  {"relative/page.html", true, false},
        {"other.xml", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        DocxBuilder b;
        b.body(hyperlink("rIdL", "Link text"));
        b.addRelationship("word/document.xml", "rIdL", relType("hyperlink"), std::string(c.target),
                          c.external);
        const Output out = sanitise(b);
        const std::string document = out.text("word/document.xml");
        // Dropping a link removes just the wrapping element. The text the reader sees has to
        // remain in both outcomes.
        EXPECT_TRUE(contains(document, "Link text"));
        EXPECT_EQ(contains(document, "w:hyperlink"), c.kept);
        EXPECT_EQ(contains(out.text("word/_rels/document.xml.rels"), "rIdL"), c.kept);
        // A dropped link is not reported as external content, not even for a file target.
        EXPECT_EQ(out.feature(FeatureCode::ExternalContent), 0u);
    }
}

// Of five external relationships two are counted, the oleObject and the subDocument. No element is
// set up to use them, so the relationships alone are enough to raise the count.
TEST(SanitizeXmlPart, ExternalRelationshipsOfOtherTypesAreExternalContent) {
    DocxBuilder b;
    b.addRelationship("word/document.xml", "rId1", relType("oleObject"), "file:///x.bin", true);
    b.addRelationship("word/document.xml", "rId2", relType("subDocument"), "\\\\host\\x.docx",
                      true);
    b.addRelationship("word/document.xml", "rId3", relType("hyperlink"), "https://a/", true);
    b.addRelationship("word/document.xml", "rId4", relType("image"), "https://a/x.png", true);
    // An attached template outside the settings part is ignored altogether.
    b.addRelationship("word/document.xml", "rId5", relType("attachedTemplate"), "https://a/t",
                      true);
    const Output out = sanitise(b);
    EXPECT_EQ(out.feature(FeatureCode::ExternalContent), 2u);
    EXPECT_EQ(out.feature(FeatureCode::RemoteTemplate), 0u);
}

TEST(SanitizeXmlPart, RemoteTemplateFromSettingsIsOneFeature) {
    DocxBuilder b;
    b.addPart(
        "word/settings.xml",
        storyXml("settings", "<w:attachedTemplate r:id=\"rIdT\"/><w:zoom w:percent=\"100\"/>"),
        testing::kSettingsContentType);
    b.addRelationship("word/document.xml", "rIdSet", relType("settings"), "settings.xml");
    b.addRelationship("word/settings.xml", "rIdT", relType("attachedTemplate"),
                      "https://evil.example/t.dotm", true);
    b.addRelationship("word/settings.xml", "rIdT2", relType("attachedTemplate"),
                      "https://evil.example/u.dotm", true);
    const Output out = sanitise(b);
    // Two template relationships and one element pointing at the first still give a count of one:
    // the feature says that a remote template is present, not how many there are.
    EXPECT_EQ(out.feature(FeatureCode::RemoteTemplate), 1u);
    const std::string settings = out.text("word/settings.xml");
    EXPECT_FALSE(contains(settings, "attachedTemplate"));
    // The zoom setting is there to show that the template element is cut out by itself and its
    // neighbours are kept.
    EXPECT_TRUE(contains(settings, "w:zoom"));
    EXPECT_FALSE(out.has("word/_rels/settings.xml.rels"));
}

TEST(SanitizeXmlPart, AttachedTemplateElementNamingAnExternalIdSetsRemoteTemplate) {
    // The relationship's type does not say template, but the settings element points at it.
    DocxBuilder b;
    b.addPart("word/settings.xml", storyXml("settings", "<w:attachedTemplate r:id=\"rIdX\"/>"),
              testing::kSettingsContentType);
    b.addRelationship("word/document.xml", "rIdSet", relType("settings"), "settings.xml");
    b.addRelationship("word/settings.xml", "rIdX", relType("somethingElse"), "https://a/t", true);
    const Output out = sanitise(b);
    // Two rules fire on one relationship. The settings element that names its id makes it a remote
    // template, and its unrelated external type makes it external content.
    EXPECT_EQ(out.feature(FeatureCode::RemoteTemplate), 1u);
    EXPECT_EQ(out.feature(FeatureCode::ExternalContent), 1u);
}

// Counts elements, not fonts: two for font A and three for font B give five. The ids f1 to f5 have
// no relationships behind them, so the count cannot depend on those.
TEST(SanitizeXmlPart, EmbeddedFontsAreCounted) {
    DocxBuilder b;
    b.addPart(
        "word/fontTable.xml",
        storyXml("fonts",
                 "<w:font w:name=\"A\"><w:embedRegular r:id=\"f1\"/><w:embedBold r:id=\"f2\"/>"
                 "</w:font><w:font w:name=\"B\"><w:embedItalic r:id=\"f3\"/>"
                 "<w:embedBoldItalic r:id=\"f4\"/><w:embedRegular r:id=\"f5\"/></w:font>"),
        kFontTableType);
    b.addRelationship("word/document.xml", "rIdF", relType("fontTable"), "fontTable.xml");
    const Output out = sanitise(b);
    EXPECT_EQ(out.feature(FeatureCode::EmbeddedFonts), 5u);
    // The bare piece "embed" begins all four element names used above, so one search covers them.
    EXPECT_FALSE(contains(out.text("word/fontTable.xml"), "embed"));
}

TEST(SanitizeXmlPart, MainContentTypeLosesMacros) {
    struct Case {
        DocumentKind kind;
        std::string_view expectedType;
    };
    // The macro-enabled kinds map to the plain type of the same family: Docm to the docx type and
    // Dotm to the dotx type. The other two keep theirs.
    const Case cases[] = {
        {DocumentKind::Docx, testing::kDocxContentType},
        {DocumentKind::Dotx, testing::kDotxContentType},
        {DocumentKind::Docm, testing::kDocxContentType},
        {DocumentKind::Dotm, testing::kDotxContentType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DocxBuilder b;
        b.mainKind(c.kind);
        // Added for each kind, the macro-free ones included, so the part must be dropped and
        // reported whatever the main content type says.
        b.addPart("word/vbaProject.bin", "MACROS", "application/vnd.ms-office.vbaProject");
        b.addRelationship("word/document.xml", "rIdV", relType("vbaProject"), "vbaProject.bin");
        const Output out = sanitise(b);
        // The result reports the kind of the source. The change to a macro-free type shows only in
        // the output package, which is why that is opened again below.
        EXPECT_EQ(out.result.kind, c.kind);
        const std::string types = out.text("[Content_Types].xml");
        EXPECT_TRUE(contains(types, "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                                        std::string(c.expectedType) + "\"/>"))
            << types;
        EXPECT_FALSE(out.has("word/vbaProject.bin"));
        EXPECT_EQ(out.feature(FeatureCode::Macros), 1u);

        const OpenResult again = openDocumentBytes(out.result.package, OpenLimits{});
        EXPECT_TRUE(again.ok);
        EXPECT_EQ(again.kind, c.kind == DocumentKind::Docm || c.kind == DocumentKind::Docx
                                  ? DocumentKind::Docx
                                  : DocumentKind::Dotx);
        // An empty list on the second pass means that what was reported the first time, the macros
        // included, is no longer in the output.
        EXPECT_TRUE(again.features.empty());
    }
}

// --- equations across parts ------------------------------------------------------------------

TEST(SanitizeXmlPart, EquationsNumberedPerPartAndCountedOverAll) {
    DocxBuilder b;
    b.body(std::string(kEquation) + std::string(kEquation) +
           "<w:sectPr><w:headerReference r:id=\"rIdH\"/></w:sectPr>");
    b.addPart(
        "word/header1.xml",
        storyXml("hdr", std::string(kEquation) + std::string(kEquation) + std::string(kEquation)),
        kHeaderType);
    b.addRelationship("word/document.xml", "rIdH", relType("header"), "header1.xml");
    const Output out = sanitise(b);
    // Two in the body plus three in the header. The total lives in the result's own counter, and
    // the Equation feature stays at zero.
    EXPECT_EQ(out.result.equations, 5u);
    EXPECT_EQ(out.feature(FeatureCode::Equation), 0u);
    const std::string header = out.text("word/header1.xml");
    const std::string body = out.text("word/document.xml");
    // Numbering starts at 0 in each part: the header runs from 0 to 2 and the body from 0 to 1. A
    // counter shared by both parts would put number 2 or higher into one of them twice over the
    // expected range.
    EXPECT_TRUE(contains(header, "TarnleafEquation0"));
    EXPECT_TRUE(contains(header, "TarnleafEquation2"));
    EXPECT_TRUE(contains(body, "TarnleafEquation0"));
    EXPECT_TRUE(contains(body, "TarnleafEquation1"));
    EXPECT_FALSE(contains(body, "TarnleafEquation2"));

    // Sanitising the output again gives the same numbers and counts.
    const OpenResult again = openDocumentBytes(out.result.package, OpenLimits{});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.equations, 5u);
    // Restored equations keep the declarations of their old wrapping, so the bytes settle after
    // one more round.
    const OpenResult third = openDocumentBytes(again.package, OpenLimits{});
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.equations, 5u);
    // Whole packages are compared, so entry order and the written XML must be repeatable as well
    // as the counts.
    EXPECT_TRUE(third.package == again.package);
}

// The source already carries a style name of the kind the sanitiser writes. One real equation is
// numbered 0, so a 7 in the output could only be left over from the source.
TEST(SanitizeXmlPart, StrayEquationStyleIsRemovedAndNotCounted) {
    DocxBuilder b;
    b.body(std::string(kEquation) +
           "<w:p><w:r><w:rPr><w:rStyle w:val=\"TarnleafEquation7\"/></w:rPr><w:t>t</w:t></w:r>"
           "</w:p>");
    const Output out = sanitise(b);
    EXPECT_EQ(out.result.equations, 1u);
    EXPECT_FALSE(contains(out.text("word/document.xml"), "TarnleafEquation7"));
}

// --- package assembly ------------------------------------------------------------------------

TEST(BuildSanitizedPackage, OnlyTheFirstCommentsPartCounts) {
    // Three comments, the last one nested in another element, so that a count of direct children
    // would give two rather than three.
    const std::string comments2 = storyXml("comments",
                                           "<w:comment w:id=\"0\"/><w:comment w:id=\"1\"/>"
                                           "<w:x><w:comment w:id=\"2\"/></w:x>");
    DocxBuilder b;
    b.body("<w:p><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>");
    b.addPart("word/comments1.xml", storyXml("comments", "<w:comment w:id=\"0\"/>"), kCommentsType);
    b.addPart("word/comments2.xml", comments2, kCommentsType);
    b.addRelationship("word/document.xml", "rIdC1", relType("comments"), "comments1.xml");
    b.addRelationship("word/document.xml", "rIdC2", relType("comments"), "comments2.xml");
    const Output first = sanitise(b);
    // The first related part holds one comment and the second three. One is expected, so the parts
    // are not added up, and the single reference in the body is not added either.
    EXPECT_EQ(first.feature(FeatureCode::Comments), 1u);
    EXPECT_FALSE(first.has("word/comments1.xml"));

    DocxBuilder nested;
    nested.body("<w:p><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>");
    nested.addPart("word/comments2.xml", comments2, kCommentsType);
    nested.addRelationship("word/document.xml", "rIdC2", relType("comments"), "comments2.xml");
    EXPECT_EQ(sanitise(nested).feature(FeatureCode::Comments), 3u);  // the whole tree counts

    DocxBuilder references;
    references.body(
        "<w:p><w:r><w:commentReference w:id=\"0\"/><w:commentReference w:id=\"1\"/></w:r></w:p>");
    // With no comments part at all, the references in the body are counted instead.
    EXPECT_EQ(sanitise(references).feature(FeatureCode::Comments), 2u);
}

// Comments are left out of the output but are still parsed for counting, so malformed XML there
// fails the whole open, and a failed open hands back no package bytes.
TEST(BuildSanitizedPackage, BrokenCommentsPartEndsTheOpen) {
    DocxBuilder b;
    b.addPart("word/comments.xml", "<w:comments", kCommentsType);
    b.addRelationship("word/document.xml", "rIdC", relType("comments"), "comments.xml");
    const OpenResult result = openDocumentBytes(b.build(), OpenLimits{});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorCode, "xml-malformed");
    EXPECT_TRUE(result.package.empty());
}

TEST(BuildSanitizedPackage, ImageReachedFromBodyAndHeaderIsCopiedOnce) {
    DocxBuilder b;
    b.addDefault("png", "image/png");
    b.body(picture("rIdI") + "<w:sectPr><w:headerReference r:id=\"rIdH\"/></w:sectPr>");
    b.addPart("word/header1.xml",
              storyXml("hdr",
                       "<w:p><w:r><w:drawing xmlns:a=\"http://schemas.openxmlformats.org/"
                       "drawingml/2006/main\"><a:blip r:embed=\"rIdHI\"/></w:drawing>"
                       "</w:r></w:p>"),
              kHeaderType);
    b.addPart("word/media/image1.png", kPngBytes);
    b.addRelationship("word/document.xml", "rIdI", relType("image"), "media/image1.png");
    b.addRelationship("word/document.xml", "rIdH", relType("header"), "header1.xml");
    b.addRelationship("word/header1.xml", "rIdHI", relType("image"), "media/image1.png");
    const Output out = sanitise(b);
    int copies = 0;
    for (const std::string& name : out.names)
        copies += name == "word/media/image1.png";
    EXPECT_EQ(copies, 1);
    // Relationships belong to the part that uses them, so the header keeps its own link although
    // the image bytes are stored once.
    EXPECT_TRUE(contains(out.text("word/_rels/header1.xml.rels"), "rIdHI"));
    EXPECT_TRUE(contains(out.text("[Content_Types].xml"),
                         "<Default Extension=\"png\" ContentType=\"image/png\"/>"));
}

TEST(BuildSanitizedPackage, PackageRelationshipsAndCoreProperties) {
    DocxBuilder b;
    // The empty first title must be passed over for the second, whose line break and tab collapse
    // into one space. The r:id on the creator should be stripped while its text is kept.
    b.addPart("docProps/core.xml",
              "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
              "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
              "<dc:title></dc:title><dc:title>Second\n\ttitle</dc:title>"
              "<dc:creator r:id=\"rId9\">Ann</dc:creator></cp:coreProperties>",
              testing::kCorePropertiesContentType);
    b.addRelationship("", "rIdCore", testing::corePropertiesRelType(), "docProps/core.xml");
    b.addPart("docProps/app.xml", "<Properties/>",
              "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    b.addRelationship("", "rIdApp", relType("extended-properties"), "docProps/app.xml");
    const Output out = sanitise(b);
    EXPECT_EQ(out.result.title, "Second title");
    EXPECT_EQ(out.result.creator, "Ann");
    // ASSERT guards the four index checks that follow, which fix the order of the leading entries.
    ASSERT_GE(out.names.size(), 4u);
    EXPECT_EQ(out.names[0], "[Content_Types].xml");
    EXPECT_EQ(out.names[1], "_rels/.rels");
    EXPECT_EQ(out.names[2], "word/document.xml");
    EXPECT_EQ(out.names[3], "docProps/core.xml");
    EXPECT_FALSE(out.has("docProps/app.xml"));
    EXPECT_FALSE(contains(out.text("docProps/core.xml"), "rId9"));
    const std::string rels = out.text("_rels/.rels");
    EXPECT_TRUE(contains(rels, "<Relationship Id=\"rId1\" Type=\"" + relType("officeDocument") +
                                   "\" Target=\"word/document.xml\"/>"));
    EXPECT_TRUE(contains(rels, "Id=\"rIdCore\""));
    EXPECT_FALSE(contains(rels, "rIdApp"));
}

// The relationship type says core properties, but the part's content type is not XML. Part and
// relationship are left out together, and the open still succeeds with an empty title.
TEST(BuildSanitizedPackage, CorePropertiesWithoutXmlTypeAreLeftOut) {
    DocxBuilder b;
    b.addPart("docProps/core.bin", "<cp:coreProperties/>", "application/octet-stream");
    b.addRelationship("", "rIdCore", testing::corePropertiesRelType(), "docProps/core.bin");
    const Output out = sanitise(b);
    EXPECT_FALSE(out.has("docProps/core.bin"));
    EXPECT_TRUE(out.result.title.empty());
    EXPECT_FALSE(contains(out.text("_rels/.rels"), "rIdCore"));
}

TEST(BuildSanitizedPackage, MainPartFoundThroughContentTypesGetsMadeUpRelationship) {
    DocxBuilder b;
    b.mainPart("word/main.xml");
    b.withoutPackageRelationships();
    const Output out = sanitise(b);
    // Comparing the full text proves that the made-up relationship is the only one and that its
    // target follows the main part's actual name.
    EXPECT_EQ(out.text("_rels/.rels"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" +
                  relType("officeDocument") + "\" Target=\"word/main.xml\"/></Relationships>");
}

TEST(BuildSanitizedPackage, SubPartThatIsTheMainPartDoesNotDisplaceIt) {
    DocxBuilder b;
    b.body("<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:r><w:t>Top</w:t></w:r></w:p>");
    // A header relationship that leads back to the main part. If it were treated as an ordinary
    // header, the same name could be written as a sub-part before the main part is done.
    b.addRelationship("word/document.xml", "rIdSelf", relType("header"), "document.xml");
    const Output out = sanitise(b);
    ASSERT_EQ(out.result.outline.size(), 1u);
    EXPECT_TRUE(contains(out.text("word/document.xml"), "Top"));
    const OpenResult again = openDocumentBytes(out.result.package, OpenLimits{});
    // Opening the output again shows that it still has a usable main part.
    EXPECT_TRUE(again.ok) << again.errorCode;
}

TEST(BuildSanitizedPackage, StylesDecideTheOutlineOfTheMainPart) {
    DocxBuilder b;
    b.addPart(
        "word/styles.xml",
        storyXml("styles",
                 "<w:style w:type=\"paragraph\" w:styleId=\"H2\"><w:name w:val=\"Heading 2\"/>"
                 "</w:style>"),
        testing::kStylesContentType);
    // The styles relationship comes after the header, yet styles are sanitised first.
    b.addRelationship("word/document.xml", "rIdS", relType("styles"), "styles.xml");
    b.body("<w:p><w:pPr><w:pStyle w:val=\"H2\"/></w:pPr><w:r><w:t>Sub</w:t></w:r></w:p>");
    const Output out = sanitise(b);
    ASSERT_EQ(out.result.outline.size(), 1u);
    // The paragraph sets no outline level of its own, so the 2 has to come through style H2, whose
    // name is "Heading 2". The styles must therefore be available when the outline is built.
    EXPECT_EQ(out.result.outline[0].level, 2u);
    EXPECT_TRUE(out.has("word/styles.xml"));
    EXPECT_TRUE(contains(out.text("word/_rels/document.xml.rels"), "rIdS"));
}

// A sub-part that is present but unacceptable ends the open, unlike a missing one, which is merely
// dropped. The error code names the DOCTYPE as the cause.
TEST(BuildSanitizedPackage, BrokenSubPartEndsTheOpen) {
    DocxBuilder b;
    b.addPart("word/header1.xml", "<!DOCTYPE x><w:hdr/>", kHeaderType);
    b.addRelationship("word/document.xml", "rIdH", relType("header"), "header1.xml");
    const OpenResult result = openDocumentBytes(b.build(), OpenLimits{});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorCode, "xml-doctype");
}

}  // namespace
}  // namespace tarnleaf::core
