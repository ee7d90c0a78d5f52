/*
 * Builds small ZIP archives in memory and checks how they are recognised, indexed and read as
 * documents. Each archive passes through openPackage, which keeps the bytes, limits and error
 * state together while a ZipPackage reads from them. The order of calls mirrors real use: kind
 * detection fills a ContentTypeMap, relationship parsing turns targets into entry names, and the
 * search for the main part combines the two. The helpers copy out what a test needs before the
 * archive is destroyed. The last tests run openDocumentBytes from end to end, where a kind can be
 * reported together with an error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/sanitize_context.h"
#include "tarnleaf/core/xml.h"
#include "tarnleaf/core/zip_package.h"
#include "zip_builder.h"

namespace tarnleaf::core {
namespace {

using testing::DocxBuilder;
using testing::relType;
using testing::ZipBuilder;

// The length of 39 characters matters in the size tests: padding is computed from it to reach
// exactly 256 and 257 bytes.
constexpr std::string_view kOdt = "application/vnd.oasis.opendocument.text";

// Owns the bytes and limits a ZipPackage borrows, so the three never come apart.
struct OpenedPackage {
    std::string bytes;
    OpenLimits limits;
    // Declared after bytes and limits so that it is destroyed before them, as members are
    // destroyed in reverse order. Moving it up would leave it briefly holding references to dead
    // members.
    std::unique_ptr<ZipPackage> package;
    OpenError error;
};

std::unique_ptr<OpenedPackage> openPackage(std::string bytes) {
    // Allocated on the heap so that the address of bytes and limits never changes after the
    // package starts borrowing them. Returning the struct by value could move a short string's
    // characters to a new place. For the same reason bytes is filled before the package is
    // constructed.
    auto opened = std::make_unique<OpenedPackage>();
    opened->bytes = std::move(bytes);
    opened->package = std::make_unique<ZipPackage>(opened->bytes, opened->limits);
    // A failure is recorded but the object is still returned, so this helper suits only archives
    // whose directory can be read. Archives with damaged contents are fine, since those errors
    // appear later, when the entry is read.
    EXPECT_TRUE(opened->package->open(opened->error)) << opened->error.code();
    return opened;
}

// root and close can be replaced to try another root element or namespace, but they must be
// changed as a pair to stay well-formed.
std::string typesXml(std::string_view children,
                     std::string_view root =
                         "<Types xmlns=\"http://schemas.openxmlformats.org/"
                         "package/2006/content-types\">",
                     std::string_view close = "</Types>") {
    return std::string(root) + std::string(children) + std::string(close);
}

// ---- Kind detection ----------------------------------------------------------------------

struct KindCase {
    std::string_view what;
    std::string zip;
    DocumentKind kind;
    std::string_view errorCode;
};

// The archive has no [Content_Types].xml, so the mimetype entry alone decides its kind. With
// stored set to false the same text goes in compressed, which must make no difference.
std::string withMimetype(std::string mimetype, bool stored = true) {
    ZipBuilder zip;
    if (stored) {
        zip.addStored("mimetype", std::move(mimetype));
    } else {
        zip.add("mimetype", std::move(mimetype));
    }
    zip.add("content.xml", "<office:document-content/>");
    return zip.build();
}

// Here the mimetype entry is added last, after all the Word parts. That it is still honoured shows
// that it is looked up by name and need not be the first entry.
std::string docxWithMimetype(std::string mimetype) {
    ZipBuilder zip = DocxBuilder().toZip();
    zip.addStored("mimetype", std::move(mimetype));
    return zip.build();
}

std::string mimetypeWithBadCrc() {
    ZipBuilder zip;
    // Overwrites the checksum of the entry just added, so the text is intact but no longer agrees
    // with its recorded CRC. The error shows up only when the entry is read.
    zip.addStored("mimetype", std::string(kOdt)).crc = 1234;
    return zip.build();
}

std::string emptyZip() {
    // An end-of-central-directory record on its own: the four-byte signature and 18 zero bytes, 22
    // in all. It is the smallest valid archive and lists no entries.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

TEST(DetectZipKind, RecognisesEachKind) {
    // An empty error code beside NotADocument means that nothing was recognised, which is not a
    // failure; only damage or bad XML sets a code. Trailing spaces, CR and LF are trimmed from the
    // mimetype, but a tab or a leading space is not. The size rows add 217 and 218 spaces to the
    // 39 characters: 256 bytes are still read and 257 are not, though the extra blanks would have
    // been trimmed.
    const KindCase cases[] = {
        {"docx", DocxBuilder().build(), DocumentKind::Docx, ""},
        {"dotx", DocxBuilder().mainKind(DocumentKind::Dotx).build(), DocumentKind::Dotx, ""},
        {"docm", DocxBuilder().mainKind(DocumentKind::Docm).build(), DocumentKind::Docm, ""},
        {"dotm", DocxBuilder().mainKind(DocumentKind::Dotm).build(), DocumentKind::Dotm, ""},
        {"main content type in upper case",
         DocxBuilder()
             .mainContentType("APPLICATION/VND.OPENXMLFORMATS-OFFICEDOCUMENT."
                              "WORDPROCESSINGML.TEMPLATE.MAIN+XML")
             .build(),
         DocumentKind::Dotx, ""},
        {"odt mimetype", withMimetype(std::string(kOdt)), DocumentKind::Odt, ""},
        {"odt mimetype deflated", withMimetype(std::string(kOdt), false), DocumentKind::Odt, ""},
        {"odt mimetype with LF", withMimetype(std::string(kOdt) + "\n"), DocumentKind::Odt, ""},
        {"odt mimetype with CR LF and spaces", withMimetype(std::string(kOdt) + "\r\n  "),
         DocumentKind::Odt, ""},
        {"odt mimetype in upper case", withMimetype("APPLICATION/VND.OASIS.OPENDOCUMENT.TEXT"),
         DocumentKind::NotADocument, ""},
        {"leading space is not trimmed", withMimetype(" " + std::string(kOdt)),
         DocumentKind::NotADocument, ""},
        {"trailing tab is not trimmed", withMimetype(std::string(kOdt) + "\t"),
         DocumentKind::NotADocument, ""},
        {"mimetype of 256 bytes is read",
         withMimetype(std::string(kOdt) + std::string(256 - kOdt.size(), ' ')), DocumentKind::Odt,
         ""},
        {"mimetype over 256 bytes is not read",
         withMimetype(std::string(kOdt) + std::string(257 - kOdt.size(), ' ')),
         DocumentKind::NotADocument, ""},
        {"odt spreadsheet", withMimetype("application/vnd.oasis.opendocument.spreadsheet"),
         DocumentKind::NotADocument, ""},
        {"odt mimetype wins over Word content types", docxWithMimetype(std::string(kOdt)),
         DocumentKind::Odt, ""},
        {"other mimetype falls through to content types", docxWithMimetype("text/plain"),
         DocumentKind::Docx, ""},
        {"damaged mimetype entry ends the open", mimetypeWithBadCrc(), DocumentKind::NotADocument,
         errors::kCorruptZip},
        {"empty archive", emptyZip(), DocumentKind::NotADocument, ""},
        {"no content types", DocxBuilder().withoutContentTypes().build(),
         DocumentKind::NotADocument, ""},
        {"no main override", DocxBuilder().withoutMainOverride().build(),
         DocumentKind::NotADocument, ""},
        {"malformed content types", DocxBuilder().contentTypesXml("<Types>").build(),
         DocumentKind::NotADocument, errors::kXmlMalformed},
        {"content types with a DTD",
         DocxBuilder().contentTypesXml("<!DOCTYPE Types><Types/>").build(),
         DocumentKind::NotADocument, errors::kXmlDoctype},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = openPackage(c.zip);
        ContentTypeMap map;
        // Detection reports through the error object that openPackage has already used, so the
        // code checked next covers both steps.
        EXPECT_EQ(detectZipKind(*opened->package, map, opened->error), c.kind);
        EXPECT_EQ(opened->error.code(), c.errorCode);
    }
}

// ---- Content types -------------------------------------------------------------------------

ContentTypeMap parseTypes(std::string xml, OpenError* errorOut = nullptr) {
    // The word/document.xml entry is there so that an Override has something to name. The returned
    // map outlives the archive, so it must own all of its text.
    ZipBuilder zip;
    zip.add("[Content_Types].xml", std::move(xml));
    zip.add("word/document.xml", "<w:document/>");
    auto opened = openPackage(zip.build());
    ContentTypeMap map;
    const bool ok = parseContentTypes(*opened->package, map, opened->error);
    // The return value and the error state must always agree. Checking it here covers every test
    // that uses the helper, including those that never look at the error.
    EXPECT_EQ(ok, !opened->error.failed());
    if (errorOut != nullptr) *errorOut = opened->error;
    return map;
}

TEST(ParseContentTypes, UpperCasePartNameWithLeadingSlashesSelectsTheMainPart) {
    // Both leading slashes are dropped, but case is treated in two ways: the key in overrides is
    // lower-cased for lookup, while mainPartName keeps the spelling of the Override.
    const ContentTypeMap map = parseTypes(
        typesXml("<Override PartName=\"//WORD/DOCUMENT.XML\" ContentType=\"APPLICATION/"
                 "VND.OPENXMLFORMATS-OFFICEDOCUMENT.WORDPROCESSINGML.DOCUMENT.MAIN+XML\"/>"));
    EXPECT_EQ(map.mainKind, DocumentKind::Docx);
    EXPECT_EQ(map.mainPartName, "WORD/DOCUMENT.XML");
    ASSERT_EQ(map.overrides.count("word/document.xml"), 1u);

    // Shows why the kept spelling does no harm: findEntry ignores case and gives back the entry
    // under its stored name.
    ZipBuilder zip;
    zip.add("word/document.xml", "<w:document/>");
    auto opened = openPackage(zip.build());
    const ZipEntry* entry = opened->package->findEntry(map.mainPartName);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "word/document.xml");
}

TEST(ParseContentTypes, FirstDefinitionWins) {
    // The pairs that differ only in case collide because keys are lower-cased. Three Overrides
    // carry a main type, and the first in document order decides the kind, so Docm on a.xml and
    // Docx on b.xml are stored without replacing Dotm.
    const ContentTypeMap map =
        parseTypes(typesXml("<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"text/plain\"/>"
                            "<Override PartName=\"/word/document.xml\" ContentType=\"text/first\"/>"
                            "<Override PartName=\"/WORD/document.xml\" ContentType=\"" +
                            std::string(testing::kDotmContentType) +
                            "\"/>"
                            "<Override PartName=\"/word/a.xml\" ContentType=\"" +
                            std::string(testing::kDocmContentType) +
                            "\"/>"
                            "<Override PartName=\"/word/b.xml\" ContentType=\"" +
                            std::string(testing::kDocxContentType) + "\"/>"));
    EXPECT_EQ(map.defaults.at("xml"), "application/xml");
    EXPECT_EQ(map.overrides.at("word/document.xml"), "text/first");
    // The second Override of a name is not stored, but it still counts as the first main type.
    EXPECT_EQ(map.mainKind, DocumentKind::Dotm);
    EXPECT_EQ(map.mainPartName, "WORD/document.xml");
    EXPECT_EQ(map.overrides.at("word/a.xml"), testing::kDocmContentType);
}

TEST(ParseContentTypes, UsesOnlyElementsInTheContentTypesNamespace) {
    // The root is called AnyName to show that its local name does not matter. What counts is the
    // namespace of each child: the prefixed jpeg entry is in the right one and is kept, while gif
    // and bmp are in another and are dropped.
    const ContentTypeMap map = parseTypes(typesXml(
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<ct:Default xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\" "
        "Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
        "<Default xmlns=\"urn:other\" Extension=\"gif\" ContentType=\"image/gif\"/>"
        "<x:Default xmlns:x=\"urn:other\" Extension=\"bmp\" ContentType=\"image/bmp\"/>"
        "<Default ContentType=\"application/none\"/>"
        "<Default Extension=\"tif\" ct:ContentType=\"image/tiff\" "
        "xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"
        "<Override PartName=\"/word/document.xml\"/>",
        "<AnyName xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
        "</AnyName>"));
    // The four are png, jpeg, tif and the entry without an Extension, which is stored under the
    // empty key.
    EXPECT_EQ(map.defaults.size(), 4u);
    EXPECT_EQ(map.defaults.at("png"), "image/png");
    EXPECT_EQ(map.defaults.at("jpeg"), "image/jpeg");
    EXPECT_EQ(map.defaults.at(""), "application/none");
    // Attributes match by exact qualified name: ct:ContentType is not ContentType.
    EXPECT_EQ(map.defaults.at("tif"), "");
    // An Override without a ContentType is stored with an empty type. It cannot name a main part,
    // so the kind and part name below stay at their defaults.
    EXPECT_EQ(map.overrides.at("word/document.xml"), "");
    EXPECT_EQ(map.mainKind, DocumentKind::NotADocument);
    EXPECT_EQ(map.mainPartName, "");
}

TEST(ParseContentTypes, UnprefixedRootWithoutNamespaceIsIgnored) {
    // Content types need their namespace. Relationships are more lenient and also accept elements
    // with no namespace at all, so the two parsers must not be made to share one rule.
    const ContentTypeMap map =
        parseTypes("<Types><Override PartName=\"/word/document.xml\" ContentType=\"" +
                   std::string(testing::kDocxContentType) + "\"/></Types>");
    EXPECT_TRUE(map.overrides.empty());
    EXPECT_EQ(map.mainKind, DocumentKind::NotADocument);
}

TEST(ParseContentTypes, XmlErrorsEndTheParse) {
    OpenError error;
    // An attribute given twice makes the XML not well-formed, so this is a parse error and not a
    // case for the first-definition rule.
    parseTypes(typesXml("<Default Extension=\"a\" Extension=\"b\"/>"), &error);
    EXPECT_EQ(error.code(), errors::kXmlMalformed);
}

// Also used by the partExtension test, where contentType holds the expected extension instead.
struct LookupCase {
    std::string_view part;
    std::string_view contentType;
};

TEST(ContentTypeOf, OverrideThenDefaultByExtension) {
    ContentTypeMap map;
    // The map is filled by hand with lower-case keys, the form in which the parser stores them.
    // Lookups lower-case the part name, so an upper-case key here would never be found.
    map.defaults = {{"xml", "application/xml"}, {"png", "image/png"}, {"", "empty/ext"}};
    map.overrides = {{"word/document.xml", "main/type"}, {"word/a", "no/ext"}};
    // A dot in a directory name does not count: "word.d/file" has no extension and takes the
    // default under the empty key, as does "file." with nothing after its dot. An extension with
    // no default gives an empty string, not an error.
    const LookupCase cases[] = {
        {"word/document.xml", "main/type"},
        {"WORD/Document.XML", "main/type"},
        {"word/styles.xml", "application/xml"},
        {"media/IMAGE.PNG", "image/png"},
        {"word/a", "no/ext"},
        {"word.d/file", "empty/ext"},
        {"file.", "empty/ext"},
        {"word/x.gif", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(contentTypeOf(map, c.part), c.contentType);
    }
}

// Only the last segment is searched, so "a.b/c" has no extension. A leading dot counts like any
// other, which makes ".rels" a file with the extension "rels" and lets relationship parts find
// their default type.
TEST(PartExtension, TakesTheTextAfterTheLastDotOfTheLastSegment) {
    const LookupCase cases[] = {
        {"word/document.xml", "xml"},
        {"a.b/c", ""},
        {"IMAGE.PNG", "png"},
        {"a.tar.GZ", "gz"},
        {"name.", ""},
        {"noext", ""},
        {".rels", "rels"},
        {"_rels/.rels", "rels"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(partExtension(c.part), c.contentType);
    }
}

// The whole string is compared, so a parameter after the type makes it fail, and "xml" without a
// plus sign or a full type in front is not enough.
TEST(IsXmlContentType, SuffixOrPlainXmlTypes) {
    EXPECT_TRUE(isXmlContentType(testing::kDocxContentType));
    EXPECT_TRUE(isXmlContentType("Application/XML"));
    EXPECT_TRUE(isXmlContentType("TEXT/xml"));
    EXPECT_TRUE(isXmlContentType("x+XML"));
    EXPECT_FALSE(isXmlContentType("image/png"));
    EXPECT_FALSE(isXmlContentType("application/xml; charset=utf-8"));
    EXPECT_FALSE(isXmlContentType("xml"));
    EXPECT_FALSE(isXmlContentType(""));
}

TEST(HasContentType, MatchesDefaultsAndOverridesInAnyCase) {
    ContentTypeMap map;
    map.defaults = {{"png", "image/png"}};
    // Two parts have the same type in different case, so the count must be 2. The count looks at
    // overrides alone: image/png exists only as a default and gives 0, although hasContentType
    // finds it.
    map.overrides = {{"a.xml", "Type/A"}, {"b.xml", "type/a"}, {"c.xml", "type/c"}};
    EXPECT_TRUE(hasContentType(map, "IMAGE/PNG"));
    EXPECT_TRUE(hasContentType(map, "TYPE/C"));
    EXPECT_FALSE(hasContentType(map, "image/jpeg"));
    EXPECT_EQ(countOverridesWithContentType(map, "type/A"), 2u);
    EXPECT_EQ(countOverridesWithContentType(map, "image/png"), 0u);
}

TEST(MainContentTypeKind, MapsTheFourMainTypes) {
    EXPECT_EQ(mainContentTypeKind(testing::kDocxContentType), DocumentKind::Docx);
    EXPECT_EQ(mainContentTypeKind(testing::kDotxContentType), DocumentKind::Dotx);
    EXPECT_EQ(mainContentTypeKind(testing::kDocmContentType), DocumentKind::Docm);
    EXPECT_EQ(mainContentTypeKind(testing::kDotmContentType), DocumentKind::Dotm);
    // One trailing space is enough to miss, so callers get no trimming from this function; only
    // case is ignored.
    EXPECT_EQ(mainContentTypeKind(std::string(testing::kDocxContentType) + " "),
              DocumentKind::NotADocument);
    EXPECT_EQ(mainContentTypeKind("application/xml"), DocumentKind::NotADocument);
    EXPECT_EQ(mainContentTypeKind(""), DocumentKind::NotADocument);
}

// ---- Paths ---------------------------------------------------------------------------------

struct PathCase {
    std::string_view source;
    std::string_view target;
    std::string_view resolved;
};

TEST(ResolvePartTarget, ResolvesAgainstTheSourceDirectory) {
    // An empty result means that there is no such part. From word/document.xml the base is "word",
    // so "../../x.xml" goes up to the root and then one step above it, which gives the empty
    // string instead of stopping at the root. A query or fragment is cut off before resolving.
    // Backslashes are ordinary characters, so "a\\..\\b.xml" stays a single segment.
    const PathCase cases[] = {
        {"", "word/document.xml", "word/document.xml"},
        {"", "/word/document.xml", "word/document.xml"},
        {"", "../word/document.xml", ""},
        {"", "word/../../x.xml", ""},
        {"", "word/document.xml#frag", "word/document.xml"},
        {"", "word/document.xml?q=1#f", "word/document.xml"},
        {"", "#only", ""},
        {"", "", ""},
        {"word/document.xml", "media/image1.png", "word/media/image1.png"},
        {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
        {"word/document.xml", "/media/a.png", "media/a.png"},
        {"word/document.xml", "./x/./y//z.xml", "word/x/y/z.xml"},
        {"word/document.xml", "../../x.xml", ""},
        {"word/document.xml", "a\\..\\b.xml", "word/a\\..\\b.xml"},
        {"document.xml", "styles.xml", "styles.xml"},
        {"word/sub/part.xml", "../x.xml", "word/x.xml"},
        {"", "//word///document.xml/", "word/document.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + std::string(c.target));
        EXPECT_EQ(resolvePartTarget(c.source, c.target), c.resolved);
    }
}

// The _rels directory goes in beside the part, not at the root. Only for a part at the top level
// do the two coincide.
TEST(RelationshipsPathFor, PutsRelsBesideThePart) {
    EXPECT_EQ(relationshipsPathFor("word/document.xml"), "word/_rels/document.xml.rels");
    EXPECT_EQ(relationshipsPathFor("document.xml"), "_rels/document.xml.rels");
    EXPECT_EQ(relationshipsPathFor("a/b/c.xml"), "a/b/_rels/c.xml.rels");
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
    // A percent sign without two hex digits after it stays as it is, and reading resumes at the
    // next character: in "%%41" the first sign is kept and "%41" becomes "A". The %00 row needs an
    // explicit length, because a string_view made from the literal alone would be empty.
    const PathCase cases[] = {
        {"", "word/%64ocument.xml", "word/document.xml"},
        {"", "%2F%2f", "//"},
        {"", "%4a%4A", "JJ"},
        {"", "100%", "100%"},
        {"", "%4", "%4"},
        {"", "%zz%41", "%zzA"},
        {"", "%%41", "%A"},
        {"", "a%20b", "a b"},
        {"", "%00", std::string_view("\0", 1)},
        {"", "%C3%A9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(percentDecode(c.target), c.resolved);
    }
}

// ---- Relationships ---------------------------------------------------------------------------

std::string relsXml(std::string_view children) {
    return "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(children) + "</Relationships>";
}

// The values are pasted in unescaped, so a target with an ampersand or a quote must arrive already
// written as XML. Every record made here has the image type.
std::string rel(std::string_view id, std::string_view target, std::string_view extra = {}) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + relType("image") +
           "\" Target=\"" + std::string(target) + "\"" + std::string(extra) + "/>";
}

std::vector<Relationship> parseRels(std::string_view source, std::string xml,
                                    OpenError* errorOut = nullptr) {
    // Besides ordinary parts the archive holds entries that need care as targets: a directory
    // entry "word/", the content types part, a relationships part and a name with a literal
    // percent sign in it.
    ZipBuilder zip;
    zip.add("[Content_Types].xml", "<Types/>");
    zip.add("word/document.xml", "<w:document/>");
    zip.add("word/media/image1.png", "png");
    zip.addStored("word/", "");
    zip.add("customXml/item1.xml", "<x/>");
    zip.add("a%41.xml", "<x/>");
    // The XML under test becomes the document's relationships when a source is given, or the
    // package's when it is not; in that case this entry is an empty list. The only source that
    // reads the given XML is therefore word/document.xml. The move on the next line has to come
    // after this use.
    zip.add("word/_rels/document.xml.rels", source.empty() ? relsXml("") : xml);
    if (source.empty()) zip.add("_rels/.rels", std::move(xml));
    auto opened = openPackage(zip.build());
    std::vector<Relationship> list;
    const bool ok = parseRelationships(*opened->package, source, list, opened->error);
    EXPECT_EQ(ok, !opened->error.failed());
    if (errorOut != nullptr) *errorOut = opened->error;
    return list;
}

TEST(ParseRelationships, ResolvesInternalTargetsToExistingOrdinaryEntries) {
    struct Case {
        std::string_view target;
        std::string_view targetPart;
    };
    // A target is percent-decoded first and looked up; if that finds nothing, the spelling as
    // written is tried. "a%2541.xml" decodes once to "a%41.xml", which exists, and must not be
    // decoded again. Targets that name the content types, a relationships part or a directory get
    // no part even though the entries exist.
    const Case cases[] = {
        {"word/document.xml", "word/document.xml"},
        {"/word/document.xml", "word/document.xml"},
        {"WORD/DOCUMENT.XML", "word/document.xml"},
        {"word/%64ocument.xml", "word/document.xml"},
        {"word/document.xml#frag", "word/document.xml"},
        {"./word//document.xml", "word/document.xml"},
        {"../word/document.xml", ""},
        {"word/missing.xml", ""},
        {"[Content_Types].xml", ""},
        {"/[content_types].XML", ""},
        {"word/_rels/document.xml.rels", ""},
        {"word/", ""},
        {"word", ""},
        {"a%41.xml", "a%41.xml"},  // no aA.xml: the target as written is tried next
        {"a%2541.xml", "a%41.xml"},
    };
    std::string children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each record needs an id of its own, because the parser drops repeated ids and the
        // comparison below relies on positions matching.
        children += rel("rId" + std::to_string(i), cases[i].target);
    }
    const auto list = parseRels("", relsXml(children));
    ASSERT_EQ(list.size(), std::size(cases));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(list[i].target, cases[i].target);
        EXPECT_EQ(list[i].targetPart, cases[i].targetPart);
        EXPECT_FALSE(list[i].external);
    }
}

TEST(ParseRelationships, ResolvesRelativeToThePartsDirectory) {
    // The third target climbs one level too far, from word/ past the root. It still yields a
    // record, just with an empty targetPart, so the reference can be seen even when it leads
    // nowhere.
    const auto list =
        parseRels("word/document.xml",
                  relsXml(rel("a", "media/image1.png") + rel("b", "../customXml/item1.xml") +
                          rel("c", "../../customXml/item1.xml")));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].targetPart, "word/media/image1.png");
    EXPECT_EQ(list[1].targetPart, "customXml/item1.xml");
    EXPECT_EQ(list[2].targetPart, "");
}

TEST(ParseRelationships, KeepsFirstOfEachIdAndSkipsEmptyIds) {
    // Five records go in and two come out. The empty and the missing id are both dropped, the
    // second rId1 loses to the first, and RID1 is kept because ids are case-sensitive, unlike part
    // names.
    const auto list = parseRels(
        "", relsXml(rel("", "word/document.xml") + rel("rId1", "word/document.xml") +
                    rel("rId1", "customXml/item1.xml") + rel("RID1", "customXml/item1.xml") +
                    "<Relationship Type=\"t\" Target=\"word/document.xml\"/>"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "rId1");
    EXPECT_EQ(list[0].targetPart, "word/document.xml");
    EXPECT_EQ(list[1].id, "RID1");
}

TEST(ParseRelationships, ReadsTypeAndTargetMode) {
    // shortType is the lower-cased text after the last slash of the type: all of it for "NoSlash"
    // and nothing for "t/". TargetMode is matched in any case, and an empty or missing value means
    // internal.
    const auto list = parseRels(
        "", relsXml("<Relationship Id=\"a\" Type=\"http://x/y/OfficeDocument\" "
                    "Target=\"word/document.xml\"/>"
                    "<Relationship Id=\"b\" Type=\"NoSlash\" Target=\"http://example.com/\" "
                    "TargetMode=\"EXTERNAL\"/>"
                    "<Relationship Id=\"c\" Type=\"t/\" Target=\"word/document.xml\" "
                    "TargetMode=\"External\"/>"
                    "<Relationship Id=\"d\" Target=\"word/document.xml\" TargetMode=\"Internal\"/>"
                    "<Relationship Id=\"e\" Type=\"t\" Target=\"&amp;%26\" TargetMode=\"\"/>"));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].type, "http://x/y/OfficeDocument");
    EXPECT_EQ(list[0].shortType, "officedocument");
    EXPECT_EQ(list[1].shortType, "noslash");
    EXPECT_TRUE(list[1].external);
    EXPECT_EQ(list[1].targetPart, "");
    EXPECT_TRUE(list[2].external);
    EXPECT_EQ(list[2].shortType, "");
    EXPECT_EQ(list[2].targetPart, "");  // external targets are never resolved
    EXPECT_FALSE(list[3].external);
    EXPECT_EQ(list[3].type, "");
    EXPECT_EQ(list[3].targetPart, "word/document.xml");
    // The XML entity is decoded by the XML parser, but the percent escape is left alone in target.
    // Decoding belongs to the lookup of the part, so the original text can be written back
    // unchanged.
    EXPECT_EQ(list[4].target, "&%26");
}

TEST(ParseRelationships, UsesPackageNamespaceOrNoNamespaceOnly) {
    // Having no namespace is accepted, but an explicit xmlns="" on the element is not treated the
    // same way. Only direct children are read, so "nested" is kept and "inner" inside it is not.
    const auto list = parseRels(
        "", "<Relationships>" + rel("none", "word/document.xml") +
                "<p:Relationship xmlns:p=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\" Id=\"prefixed\" Type=\"t\" Target=\"word/document.xml\"/>"
                "<Relationship xmlns=\"urn:other\" Id=\"other\" Type=\"t\" Target=\"x\"/>"
                "<x:Relationship xmlns:x=\"urn:other\" Id=\"otherPrefix\" Type=\"t\" "
                "Target=\"x\"/>"
                "<Relationship xmlns=\"\" Id=\"emptyDefault\" Type=\"t\" Target=\"x\"/>"
                "<Other Id=\"notARelationship\" Type=\"t\" Target=\"x\"/>"
                "<Relationship Id=\"nested\"><Relationship Id=\"inner\"/></Relationship>"
                "</Relationships>");
    std::vector<std::string> ids;
    for (const auto& r : list)
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"none", "prefixed", "nested"}));
}

TEST(ParseRelationships, MissingPartIsAnEmptyListAndBadXmlFails) {
    ZipBuilder zip;
    zip.add("word/document.xml", "<w:document/>");
    auto opened = openPackage(zip.build());
    std::vector<Relationship> list;
    // A part without relationships is normal, so a missing file succeeds with an empty list. Only
    // a file that exists and cannot be parsed is an error.
    EXPECT_TRUE(parseRelationships(*opened->package, "", list, opened->error));
    EXPECT_TRUE(parseRelationships(*opened->package, "word/document.xml", list, opened->error));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(opened->error.failed());

    OpenError error;
    parseRels("", relsXml(std::string(300, '<')), &error);
    EXPECT_EQ(error.code(), errors::kXmlMalformed);
}

TEST(WriteRelationshipsXml, WritesTheExactText) {
    // shortType and targetPart are derived values and do not appear in the output, and TargetMode
    // is written only for external records. Ids, types and targets are all escaped, quotes
    // included. The order of the list is kept, so the same records give the same bytes.
    std::vector<Relationship> list(3);
    list[0].id = "rId1";
    list[0].type = relType("officeDocument");
    list[0].target = "word/document.xml";
    list[0].targetPart = "ignored/in/output.xml";
    list[1].id = "r\"2";
    list[1].type = "t<&>";
    list[1].target = "http://example.com/?a=1&b='2'";
    list[1].external = true;
    list[2].id = "x";
    EXPECT_EQ(writeRelationshipsXml(list),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
              "2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
              "<Relationship Id=\"r&quot;2\" Type=\"t&lt;&amp;&gt;\" "
              "Target=\"http://example.com/?a=1&amp;b=&apos;2&apos;\" TargetMode=\"External\"/>"
              "<Relationship Id=\"x\" Type=\"\" Target=\"\"/>"
              "</Relationships>");
    EXPECT_EQ(writeRelationshipsXml({}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "</Relationships>");
}

TEST(WriteRelationshipsXml, ParsesBackToTheSameRecords) {
    std::vector<Relationship> list(2);
    // The fields in order are id, type, shortType, target, external and targetPart. The last is
    // left empty on purpose: the parser works it out again from the target, as the final check
    // shows.
    list[0] = {"rId7", relType("image"), "image", "media/image1.png", false, ""};
    list[1] = {"rId8", relType("hyperlink"), "hyperlink", "https://x/?a&b<c>", true, ""};
    const auto parsed = parseRels("word/document.xml", writeRelationshipsXml(list));
    ASSERT_EQ(parsed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parsed[i].id, list[i].id);
        EXPECT_EQ(parsed[i].type, list[i].type);
        EXPECT_EQ(parsed[i].target, list[i].target);
        EXPECT_EQ(parsed[i].external, list[i].external);
    }
    EXPECT_EQ(parsed[0].targetPart, "word/media/image1.png");
}

// ---- Main part ---------------------------------------------------------------------------------

struct MainPartOutcome {
    bool ok = false;
    std::string errorCode;
    std::string mainPartName;
    Relationship mainRelationship;
    std::string corePartName;
    DocumentKind kind = DocumentKind::NotADocument;
};

MainPartOutcome findMain(std::string zip) {
    auto opened = openPackage(std::move(zip));
    ContentTypeMap map;
    (void)detectZipKind(*opened->package, map, opened->error);
    // Detection has to succeed, because the context shares this error object and a code left in it
    // would be mistaken for one from findMainPart.
    EXPECT_FALSE(opened->error.failed()) << opened->error.code();
    OpenResult result;
    // The map has to be filled by detectZipKind before this point. Its return value is dropped on
    // purpose: the kind is read from result after findMainPart has run, so the tests see what the
    // search itself reports.
    SanitizeContext context(*opened->package, map, opened->limits, result, opened->error);
    MainPartOutcome out;
    out.ok = findMainPart(context);
    out.errorCode = opened->error.code();
    out.mainPartName = context.mainPartName;
    out.mainRelationship = context.mainRelationship;
    out.corePartName = context.corePartName;
    out.kind = result.kind;
    return out;
}

TEST(FindMainPart, FollowsTheOfficeDocumentRelationship) {
    DocxBuilder b;
    b.mainKind(DocumentKind::Dotm);
    b.addPart("docProps/core.xml", "<cp:coreProperties/>", testing::kCorePropertiesContentType);
    // The test adds rId2 and rId3 only, so rId1 is the builder's own relationship to the main
    // part. Two core-properties relationships compete, and the one that leads to the real
    // properties part must be taken rather than the one aimed at the main document.
    b.addRelationship("", "rId2", testing::corePropertiesRelType(), "docProps/core.xml");
    b.addRelationship("", "rId3", testing::corePropertiesRelType(), "word/document.xml");
    const auto out = findMain(b.build());
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.mainPartName, "word/document.xml");
    EXPECT_EQ(out.mainRelationship.id, "rId1");
    EXPECT_EQ(out.corePartName, "docProps/core.xml");
    EXPECT_EQ(out.kind, DocumentKind::Dotm);
}

TEST(FindMainPart, RelationshipTypeMatchesByLastSegmentInAnyCase) {
    // The last segment alone identifies the relationship, so another base address and an
    // all-capitals spelling both work. The type is nevertheless reported exactly as written.
    for (const std::string& type :
         {std::string("http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"),
          std::string("HTTP://SCHEMAS.OPENXMLFORMATS.ORG/OFFICEDOCUMENT/2006/RELATIONSHIPS/"
                      "OFFICEDOCUMENT")}) {
        SCOPED_TRACE(type);
        DocxBuilder b;
        b.withoutMainPartRelationship();
        b.mainPart("word/main.xml");
        b.addRelationship("", "main", type, "/word/main.xml");
        const auto out = findMain(b.build());
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.mainPartName, "word/main.xml");
        EXPECT_EQ(out.mainRelationship.id, "main");
        EXPECT_EQ(out.mainRelationship.type, type);
    }
}

TEST(FindMainPart, SkipsOfficeDocumentTargetsWithoutAMainContentType) {
    DocxBuilder b;
    b.withoutMainPartRelationship();
    b.addPart("word/styles.xml", "<w:styles/>", testing::kStylesContentType);
    // Four candidates are listed, and the first three each fail in their own way: external, an
    // internal part with the wrong content type, and a target that does not exist. The search must
    // move on past each of them instead of giving up at the first.
    b.addRelationship("", "ext", relType("officeDocument"), "word/document.xml", true);
    b.addRelationship("", "styles", relType("officeDocument"), "word/styles.xml");
    b.addRelationship("", "missing", relType("officeDocument"), "word/none.xml");
    b.addRelationship("", "good", relType("officeDocument"), "word/document.xml");
    const auto out = findMain(b.build());
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.mainRelationship.id, "good");
    EXPECT_EQ(out.kind, DocumentKind::Docx);
}

TEST(FindMainPart, MakesUpTheRelationshipWhenPackageRelationshipsAreMissing) {
    DocxBuilder b;
    // With no package relationships to follow, the main part comes from the content types, and a
    // relationship is made up for it. It gets the id rId1 and the part name as its target, with
    // the case of the name preserved.
    b.withoutPackageRelationships();
    b.mainPart("Word/Main.xml");
    b.mainKind(DocumentKind::Docm);
    const auto out = findMain(b.build());
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.mainPartName, "Word/Main.xml");
    EXPECT_EQ(out.mainRelationship.id, "rId1");
    EXPECT_EQ(out.mainRelationship.type,
              "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument");
    EXPECT_EQ(out.mainRelationship.target, "Word/Main.xml");
    EXPECT_FALSE(out.mainRelationship.external);
    EXPECT_EQ(out.kind, DocumentKind::Docm);
}

TEST(FindMainPart, ContentTypesNameTheStoredEntryInAnotherCase) {
    DocxBuilder b;
    b.withoutMainPartRelationship();
    b.withoutMainOverride();
    // The content types spell the name in capitals with two slashes. The result must be the name
    // of the stored entry, because later reads and writes work with that.
    b.addOverride("//WORD/DOCUMENT.XML", std::string(testing::kDotxContentType));
    const auto out = findMain(b.build());
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.mainPartName, "word/document.xml");
    EXPECT_EQ(out.kind, DocumentKind::Dotx);
}

TEST(FindMainPart, MissingMainPart) {
    struct Case {
        std::string_view what;
        DocxBuilder builder;
    };
    // In the third row the named entry does exist, yet the content types part can never be the
    // main document, so it counts as missing just like an absent one.
    Case cases[] = {
        {"no relationship, override names a missing entry",
         DocxBuilder().withoutMainPartRelationship().withoutMainOverride().addOverride(
             "/word/gone.xml", std::string(testing::kDocxContentType))},
        {"no relationship, no main override",
         DocxBuilder().withoutMainPartRelationship().withoutMainOverride()},
        {"override names the content types part",
         DocxBuilder().withoutMainPartRelationship().withoutMainOverride().addOverride(
             "/[Content_Types].xml", std::string(testing::kDocxContentType))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = findMain(c.builder.build());
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.errorCode, errors::kMissingMainPart);
        // The name must stay empty after a failure, so that nobody picks up a candidate that was
        // tried and turned down.
        EXPECT_EQ(out.mainPartName, "");
    }
}

// ---- Reading parts ---------------------------------------------------------------------------

TEST(LoadXmlPart, ReportsTheReadErrorOrTheParseError) {
    ZipBuilder zip;
    zip.add("good.xml", "<r/>");
    zip.add("badcrc.xml", "<r/>").crc = 7;
    zip.add("deep.xml", "<a><b><c/></b></a>");
    auto opened = openPackage(zip.build());
    // Changed after the archive was opened and still effective, as loadXmlPart takes the limits at
    // each call. The root counts as level 1, so <c/> in deep.xml is at level 3 and goes over the
    // limit of 2, while <r/> stays within it.
    opened->limits.maxXmlDepth = 2;

    auto good = std::make_unique<XmlPart>();
    EXPECT_TRUE(loadXmlPart(*opened->package, *opened->package->findEntry("good.xml"),
                            opened->limits, *good, opened->error));
    EXPECT_STREQ(good->document.document_element().name(), "r");

    // Each failing call gets its own error object, so a code left by one cannot hide or stand in
    // for the code of another.
    OpenError readError;
    auto bad = std::make_unique<XmlPart>();
    EXPECT_FALSE(loadXmlPart(*opened->package, *opened->package->findEntry("badcrc.xml"),
                             opened->limits, *bad, readError));
    EXPECT_EQ(readError.code(), errors::kCorruptZip);

    OpenError depthError;
    auto deep = std::make_unique<XmlPart>();
    EXPECT_FALSE(loadXmlPart(*opened->package, *opened->package->findEntry("deep.xml"),
                             opened->limits, *deep, depthError));
    EXPECT_EQ(depthError.code(), errors::kXmlTooDeep);
}

// ---- Through the opening pipeline ------------------------------------------------------------

std::string deepTypes() {
    // The 300 opening tags are matched by 300 closing ones. The text is well-formed, so only its
    // depth can be the reason for refusing it.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "<Types>";
    for (int i = 0; i < 300; ++i)
        text += "</Types>";
    return text;
}

TEST(OpenDocumentBytes, ZipBranchReportsKindOrTheFirstError) {
    struct Case {
        std::string_view what;
        std::string zip;
        DocumentKind kind;
        std::string_view errorCode;
    };
    // kind and errorCode are independent: a package whose main part is missing is still reported
    // as Docx. The empty archive is a mere NotADocument for detectZipKind, but here it ends with
    // kMissingMainPart, since opening needs a main part to succeed.
    const Case cases[] = {
        {"docx", DocxBuilder().build(), DocumentKind::Docx, ""},
        {"dotx", DocxBuilder().mainKind(DocumentKind::Dotx).build(), DocumentKind::Dotx, ""},
        {"docm", DocxBuilder().mainKind(DocumentKind::Docm).build(), DocumentKind::Docm, ""},
        {"dotm", DocxBuilder().mainKind(DocumentKind::Dotm).build(), DocumentKind::Dotm, ""},
        {"no package relationships", DocxBuilder().withoutPackageRelationships().build(),
         DocumentKind::Docx, ""},
        {"odt", withMimetype(std::string(kOdt) + "\n"), DocumentKind::Odt, ""},
        {"content types name a main part the archive lacks",
         DocxBuilder()
             .withoutMainPartRelationship()
             .withoutMainOverride()
             .addOverride("/word/gone.xml", std::string(testing::kDocxContentType))
             .build(),
         DocumentKind::Docx, errors::kMissingMainPart},
        {"empty archive", emptyZip(), DocumentKind::NotADocument, errors::kMissingMainPart},
        {"content types without a main part", DocxBuilder().withoutMainOverride().build(),
         DocumentKind::NotADocument, errors::kMissingMainPart},
        {"malformed content types", DocxBuilder().contentTypesXml("<Types").build(),
         DocumentKind::NotADocument, errors::kXmlMalformed},
        {"DTD in content types", DocxBuilder().contentTypesXml("<Types/><!ENTITY x 'y'>").build(),
         DocumentKind::NotADocument, errors::kXmlDoctype},
        {"deep content types", DocxBuilder().contentTypesXml(deepTypes()).build(),
         DocumentKind::NotADocument, errors::kXmlTooDeep},
        {"unsafe entry in a docx",
         [] {
             // The parent-directory name is added to an otherwise complete document, so the kind
             // is already known when the entry is refused.
             ZipBuilder zip = DocxBuilder().toZip();
             zip.add("../evil.xml", "<x/>");
             return zip.build();
         }(),
         DocumentKind::Docx, errors::kUnsafeEntryName},
        {"unsafe entry in an odt is not validated",
         [] {
             // The same entry beside an ODT mimetype gives no error. Entry names are checked on
             // the Word path only, and moving the check ahead of kind detection would change this
             // row.
             ZipBuilder zip;
             zip.addStored("mimetype", std::string(kOdt));
             zip.add("../evil.xml", "<x/>");
             return zip.build();
         }(),
         DocumentKind::Odt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenResult result = openDocumentBytes(c.zip, OpenLimits{});
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.errorCode, c.errorCode);
        // ok and an empty error code must always go together, so callers may test either of them.
        EXPECT_EQ(result.ok, c.errorCode.empty());
        // The input size is filled in on failures too, not just when the document opens.
        EXPECT_EQ(result.sourceBytes, c.zip.size());
        // A failed open must not hand back any package bytes. The reverse is not required: an
        // empty package with ok set is allowed.
        EXPECT_TRUE(result.package.empty() || result.ok);
    }
}

}  // namespace
}  // namespace tarnleaf::core
