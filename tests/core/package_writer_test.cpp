/*
 * Checks the ZIP writer, the content type and feature bookkeeping and the final package assembly
 * against exact expected output. The lowest-level test reads header fields at fixed offsets with
 * u16At and u32At, while tests of whole packages pass the bytes to readBack, which reopens them
 * with the library's own reader. Tests of the context-driven functions open a ZipBuilder archive
 * in a Fixture, fill its context by hand, run the function and then inspect the result, the error
 * or the context. Order matters for images: copyReferencedParts lists them in the context, and
 * writePackage reads their bytes afterwards.
 */
#include "tarnleaf/core/package_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/zip_package.h"
#include "zip_builder.h"

namespace tarnleaf::core {
namespace {

using testing::ZipBuilder;

// Reads a little-endian 16-bit field, so the bytes 50 4B give 0x4B50. Indexing is unchecked, so
// callers must know that offset + 1 lies inside the view.
std::uint16_t u16At(std::string_view bytes, std::size_t offset) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended where
    // char is signed, which would set the upper bits of the result.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::uint32_t u32At(std::string_view bytes, std::size_t offset) {
    // The high half is widened before the shift; as a 16-bit value it would be promoted to int,
    // and shifting 0x8000 or more by 16 does not fit a 32-bit int.
    return static_cast<std::uint32_t>(u16At(bytes, offset)) |
           (static_cast<std::uint32_t>(u16At(bytes, offset + 2)) << 16);
}

// The entries of a produced archive, read back through the guarded reader.
struct ReadBack {
    // Runs parallel to data: index i in both vectors belongs to the same entry, in the order in
    // which the reader lists the entries.
    std::vector<std::string> names;
    std::vector<std::string> data;

    // Matches the name exactly, including case, and returns nullptr when there is none. The
    // pointer leads into data, so it is valid only as long as this object and its vector stay
    // unchanged.
    const std::string* find(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &data[i];
        }
        return nullptr;
    }
};

// Opens and validates the archive, then reads its entries in order. It uses EXPECT rather than
// ASSERT because the fatal GoogleTest macros need a function returning void; a failure is
// therefore recorded while the function carries on and returns what it has.
ReadBack readBack(const std::string& archive) {
    ReadBack out;
    OpenLimits limits;
    OpenError error;
    ZipPackage package(archive, limits);
    EXPECT_TRUE(package.open(error)) << error.code();
    EXPECT_TRUE(package.validateEntries(error)) << error.code();
    for (const ZipEntry& entry : package.entries()) {
        // Method 0 means stored without compression, and flag 0x0800 marks the name as UTF-8.
        // Checking them here holds these rules for the entries of the packages that other tests
        // write, not just for the layout test.
        EXPECT_EQ(entry.method, 0);
        EXPECT_EQ(entry.flags, 0x0800);
        std::string data;
        EXPECT_TRUE(package.readPart(entry, data, error)) << entry.name;
        out.names.push_back(entry.name);
        out.data.push_back(std::move(data));
    }
    return out;
}

// --- ZipWriter -------------------------------------------------------------------------------

TEST(ZipWriter, ExactLayout) {
    ZipWriter writer;
    writer.addStored("a.xml", "hello");
    // The name has two non-ASCII bytes and so is 10 bytes but 9 characters long, which shows that
    // lengths are counted in bytes. The data needs an explicit length because its first byte is
    // zero and would end a C string.
    writer.addStored("dir/\xC3\xA9.bin", std::string("\0\x01", 2));
    const std::string zip = writer.finish();

    const std::size_t local1 = 0;
    // A local header has 30 fixed bytes, followed by name and data. The second header thus starts
    // at 30 + 5 + 5 = 40, the central directory at 40 + 30 + 10 + 2 = 82, and the end record at 82
    // + 51 + 56 = 189.
    const std::size_t local2 = 30 + 5 + 5;
    const std::size_t central = local2 + 30 + 10 + 2;
    const std::size_t end = central + 46 + 5 + 46 + 10;
    // Must be fatal: the reads below index without bounds checks. The end record takes 22 bytes,
    // giving 211 in total.
    ASSERT_EQ(zip.size(), end + 22);

    EXPECT_EQ(u32At(zip, local1), 0x04034B50u);
    EXPECT_EQ(u16At(zip, local1 + 4), 20);
    EXPECT_EQ(u16At(zip, local1 + 6), 0x0800);
    EXPECT_EQ(u16At(zip, local1 + 8), 0);
    EXPECT_EQ(u16At(zip, local1 + 10), 0);
    // The time and date fields are expected to be constants, so the same entries give the same
    // bytes whenever the archive is written.
    EXPECT_EQ(u16At(zip, local1 + 12), 0x0021);
    EXPECT_EQ(u32At(zip, local1 + 14), testing::crc32Of("hello"));
    // Compressed and uncompressed size are equal because the data is stored as it is.
    EXPECT_EQ(u32At(zip, local1 + 18), 5u);
    EXPECT_EQ(u32At(zip, local1 + 22), 5u);
    EXPECT_EQ(u16At(zip, local1 + 26), 5);
    EXPECT_EQ(u16At(zip, local1 + 28), 0);
    // With an extra field length of 0, the data follows the name directly, so one 10-byte slice
    // covers both.
    EXPECT_EQ(zip.substr(local1 + 30, 10), "a.xmlhello");

    EXPECT_EQ(u32At(zip, local2), 0x04034B50u);
    EXPECT_EQ(u32At(zip, local2 + 14), testing::crc32Of(std::string("\0\x01", 2)));

    EXPECT_EQ(u32At(zip, central), 0x02014B50u);
    EXPECT_EQ(u16At(zip, central + 4), 20);
    EXPECT_EQ(u16At(zip, central + 6), 20);
    EXPECT_EQ(u16At(zip, central + 8), 0x0800);
    EXPECT_EQ(u16At(zip, central + 10), 0);
    EXPECT_EQ(u16At(zip, central + 14), 0x0021);
    EXPECT_EQ(u16At(zip, central + 28), 5);
    // Covers the extra and comment lengths, the disk number and the attributes, which are all
    // zero. The 32-bit external attributes at 38 are read as two halves, and the loop stops before
    // 42, where the local header offset begins.
    for (std::size_t field = 30; field < 42; field += 2)
        EXPECT_EQ(u16At(zip, central + field), 0);
    EXPECT_EQ(u32At(zip, central + 42), 0u);
    const std::size_t central2 = central + 46 + 5;
    // The directory must point back to the local header, here at 40; a reader finds the entry's
    // data through this offset.
    EXPECT_EQ(u32At(zip, central2 + 42), static_cast<std::uint32_t>(local2));
    EXPECT_EQ(zip.substr(central2 + 46, 10), "dir/\xC3\xA9.bin");

    EXPECT_EQ(u32At(zip, end), 0x06054B50u);
    EXPECT_EQ(u16At(zip, end + 4), 0);
    EXPECT_EQ(u16At(zip, end + 6), 0);
    EXPECT_EQ(u16At(zip, end + 8), 2);
    EXPECT_EQ(u16At(zip, end + 10), 2);
    // Size and start of the central directory: 189 - 82 = 107 bytes, starting at 82. Readers
    // locate the directory from these two fields.
    EXPECT_EQ(u32At(zip, end + 12), static_cast<std::uint32_t>(end - central));
    EXPECT_EQ(u32At(zip, end + 16), static_cast<std::uint32_t>(central));
    EXPECT_EQ(u16At(zip, end + 20), 0);

    const ReadBack back = readBack(zip);
    ASSERT_EQ(back.names.size(), 2u);
    EXPECT_EQ(back.data[0], "hello");
    EXPECT_EQ(back.data[1], std::string("\0\x01", 2));
}

// The first finish clears the collected entries, so a second one yields an archive holding only
// the 22-byte end record with an entry count of 0. Without the clearing, a reused writer would
// repeat old entries.
TEST(ZipWriter, FinishForgetsEntries) {
    ZipWriter writer;
    writer.addStored("x", "1");
    (void)writer.finish();
    const std::string empty = writer.finish();
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_EQ(u32At(empty, 0), 0x06054B50u);
    EXPECT_EQ(u16At(empty, 10), 0);
}

// --- writeOverride ---------------------------------------------------------------------------

TEST(WriteOverride, Cases) {
    struct Case {
        std::string_view name;
        std::string_view contentType;
        std::string_view expected;
    };
    // An empty name and names ending in .rels, in either case, add nothing. An empty content type
    // becomes application/xml. Part names gain a leading slash, and both attributes are
    // XML-escaped, so a&b' turns into a&amp;b&apos;.
    const Case cases[] = {
        {"", "x", ""},
        {"word/_rels/document.xml.rels", "x", ""},
        {"word/_rels/document.xml.RELS", "x", ""},
        {"word/a.xml", "", "<Override PartName=\"/word/a.xml\" ContentType=\"application/xml\"/>"},
        {"w/a&b'.xml", "t/\"x\"<>",
         "<Override PartName=\"/w/a&amp;b&apos;.xml\" ContentType=\"t/&quot;x&quot;&lt;&gt;\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting text shows that the function appends to its argument and leaves it
        // untouched when there is nothing to write.
        std::string text = "pre";
        writeOverride(text, OutputPart{std::string(c.name), std::string(c.contentType), "data"});
        EXPECT_EQ(text, "pre" + std::string(c.expected));
    }
}

// --- context fixtures ------------------------------------------------------------------------

// An opened source package and an empty sanitise context over it.
Relationship relationship(std::string id, std::string type, std::string target) {
    Relationship r;
    r.id = std::move(id);
    r.type = std::move(type);
    r.target = std::move(target);
    return r;
}

// Owns what a context needs and keeps it alive for the test. Members are initialised in
// declaration order: package is built from bytes and limits, and context from the members above
// it, so those declarations must stay in front. Tests may change contentTypes, limits or result
// after construction, and the functions called with the context see the change.
struct Fixture {
    explicit Fixture(std::string archive) : bytes(std::move(archive)), package(bytes, limits) {
        EXPECT_TRUE(package.open(error)) << error.code();
    }

    std::string bytes;
    OpenLimits limits;
    OpenError error;
    OpenResult result;
    ContentTypeMap contentTypes;
    ZipPackage package;
    SanitizeContext context{package, contentTypes, limits, result, error};
};

// Document kind, content type and entry name are independent signs of macros. Any one is enough,
// and several together still give 1, since the count says that macros are present and not how many
// signs were found.
TEST(FinalizeFeatures, MacroSignsCountOnce) {
    struct Case {
        std::string_view name;
        DocumentKind kind;
        bool vbaContentType;
        std::string_view entry;
        std::uint32_t macros;
    };
    const Case cases[] = {
        {"plain docx", DocumentKind::Docx, false, "word/document.xml", 0},
        {"docm kind", DocumentKind::Docm, false, "word/document.xml", 1},
        {"dotm kind", DocumentKind::Dotm, false, "word/document.xml", 1},
        {"content type only", DocumentKind::Docx, true, "word/document.xml", 1},
        {"entry name only, any case", DocumentKind::Docx, false, "word/VBAProject.BIN", 1},
        {"every sign at once", DocumentKind::Docm, true, "word/vbaProject.bin", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder zip;
        zip.add(std::string(c.entry), "x");
        Fixture f(zip.build());
        f.result.kind = c.kind;
        if (c.vbaContentType) {
            // The archive holds no .bin entry in the row that relies on this alone, so the
            // declared content type must count by itself.
            f.contentTypes.defaults["bin"] = "application/vnd.ms-office.VBAProject";
        }
        finalizeFeatures(f.context);
        // Starts at zero so that a feature list without a macro item compares equal to an expected
        // count of 0.
        std::uint32_t macros = 0;
        for (const FeatureCount& feature : f.result.features) {
            if (feature.code == FeatureCode::Macros) macros = feature.count;
        }
        EXPECT_EQ(macros, c.macros);
    }
}

// Combines counters filled earlier with signs found at package level. The two ActiveX overrides,
// differing in case, count as 2, and the remote template flag counts as 1. TextBox comes out ahead
// of EmbeddedFonts although it was added later, so the list does not follow insertion order.
TEST(FinalizeFeatures, PackageLevelCountsAndOrder) {
    ZipBuilder zip;
    zip.add("word/document.xml", "x");
    Fixture f(zip.build());
    f.result.kind = DocumentKind::Docx;
    f.contentTypes.overrides["word/activex/activex1.xml"] = "application/vnd.ms-office.activeX+xml";
    f.contentTypes.overrides["word/activex/activex2.xml"] = "APPLICATION/vnd.ms-office.activex+xml";
    f.context.remoteTemplate = true;
    f.context.counters.add(FeatureCode::EmbeddedFonts, 3);
    f.context.counters.add(FeatureCode::TextBox, 2);
    // These two counters are not features of their own: the comment references must stay out of
    // the list, and the 4 equations end up in result.equations.
    f.context.counters.add(FeatureCounters::kCommentReferences, 5);
    f.context.counters.add(FeatureCounters::kDisplayedEquations, 4);
    finalizeFeatures(f.context);

    const std::vector<std::pair<FeatureCode, std::uint32_t>> expected = {
        {FeatureCode::TextBox, 2},
        {FeatureCode::ActiveX, 2},
        {FeatureCode::RemoteTemplate, 1},
        {FeatureCode::EmbeddedFonts, 3}};
    ASSERT_EQ(f.result.features.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.result.features[i].code, expected[i].first);
        EXPECT_EQ(f.result.features[i].count, expected[i].second);
    }
    EXPECT_EQ(f.result.equations, 4u);
}

// Parts are only a fallback. One control was already counted, so the two ActiveX parts are ignored
// and the result is 1, not 2 or 3.
TEST(FinalizeFeatures, ActiveXPartsOnlyWhenNoControlWasCounted) {
    ZipBuilder zip;
    zip.add("word/document.xml", "x");
    Fixture f(zip.build());
    f.contentTypes.overrides["a.xml"] = "application/vnd.ms-office.activeX+xml";
    f.contentTypes.overrides["b.xml"] = "application/vnd.ms-office.activeX+xml";
    f.context.counters.add(FeatureCode::ActiveX, 1);
    finalizeFeatures(f.context);
    ASSERT_EQ(f.result.features.size(), 1u);
    EXPECT_EQ(f.result.features[0].count, 1u);
}

TEST(CopyReferencedParts, EachImageOnceAndNeverAWrittenPart) {
    ZipBuilder zip;
    zip.add("word/media/image1.png", "PNG1");
    zip.addStored("word/media/Image2.JPG", "JPG2");
    zip.add("word/styles.xml", "<x/>");
    Fixture f(zip.build());
    f.contentTypes.defaults["png"] = "image/png";
    f.contentTypes.defaults["jpg"] = "image/jpeg";
    f.context.writtenParts.insert("word/styles.xml");
    // Four references give two copies. The upper-case one names image1.png again, because part
    // names match without regard to case, and word/styles.xml is skipped since it is already in
    // writtenParts.
    f.context.referencedImageParts = {"word/media/image1.png", "word/media/image2.jpg",
                                      "WORD/MEDIA/IMAGE1.PNG", "word/styles.xml"};
    ASSERT_TRUE(copyReferencedParts(f.context));
    ASSERT_EQ(f.context.copiedOutputs.size(), 2u);
    EXPECT_EQ(f.context.copiedOutputs[0].name, "word/media/image1.png");
    EXPECT_EQ(f.context.copiedOutputs[0].contentType, "image/png");
    ASSERT_NE(f.context.copiedOutputs[0].source, nullptr);
    EXPECT_EQ(f.context.copiedOutputs[0].source->name, "word/media/image1.png");
    EXPECT_EQ(f.context.copiedOutputs[1].name, "word/media/Image2.JPG");  // the stored name
    EXPECT_EQ(f.context.copiedOutputs[1].contentType, "image/jpeg");
    ASSERT_NE(f.context.copiedOutputs[1].source, nullptr);
    EXPECT_EQ(f.context.copiedOutputs[1].source->name, "word/media/Image2.JPG");

    // The bytes go straight from the source into the archive, deflated or stored.
    f.context.mainRelationship =
        relationship("rIdMain", "http://x/officeDocument", "word/document.xml");
    f.context.mainOutput.part = {"word/document.xml", "main/type", "<doc/>"};
    ASSERT_TRUE(writePackage(f.context));
    const ReadBack back = readBack(f.result.package);
    // Content types, package relationships and the main part take indexes 0 to 2, so the two
    // images are found at 3 and 4.
    ASSERT_EQ(back.data.size(), 5u);
    EXPECT_EQ(back.data[3], "PNG1");
    EXPECT_EQ(back.data[4], "JPG2");
}

// Each case spoils one copied image; the archive is never handed out and the error is the one
// the first failing read meets, claims checked or bytes read.
TEST(CopyReferencedParts, ReadFailureLeavesNoPackage) {
    struct Case {
        const char* what;
        std::uint32_t crc;        // 0: keep the right one
        std::uint64_t claimSize;  // 0: keep the real size
        std::uint32_t maxTotal;   // 0: keep the standard limit
        const char* code;
    };
    // In the third row each image has 4 bytes and passes alone, but 4 + 4 = 8 exceeds the limit of
    // 6. In the last row both images are bad, and the first one in order decides the error.
    const Case cases[] = {
        {"wrong CRC in the first", 1234, 0, 0, "corrupt-zip"},
        {"size claim too large", 0, std::uint64_t{1} << 40, 0, "part-too-large"},
        {"over the total once both are read", 0, 0, 6, "part-too-large"},
        {"wrong CRC in the first before a bad claim", 1234, std::uint64_t{1} << 40, 0,
         "corrupt-zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder zip;
        auto& first = zip.add("word/media/image1.png", "PNG1");
        // Changed before the next add, so the reference does not have to outlive a change to the
        // builder.
        if (c.crc != 0) first.crc = c.crc;
        auto& second = zip.add("word/media/image2.png", "PNG2");
        if (c.claimSize != 0) second.uncompressedSize = c.claimSize;
        Fixture f(zip.build());
        // Lowered only after the Fixture has opened the archive, so the limit takes effect while
        // the parts are read and not during opening.
        if (c.maxTotal != 0) f.limits.maxTotalBytes = c.maxTotal;
        f.context.mainRelationship =
            relationship("rIdMain", "http://x/officeDocument", "word/document.xml");
        f.context.mainOutput.part = {"word/document.xml", "main/type", "<doc/>"};
        f.context.referencedImageParts = {"word/media/image1.png", "word/media/image2.png"};
        // Succeeds even with spoiled images, because copying only notes the source entries; the
        // failure shows when writePackage reads them.
        ASSERT_TRUE(copyReferencedParts(f.context));
        EXPECT_FALSE(writePackage(f.context));
        EXPECT_EQ(f.error.code(), c.code);
        // A failed write must leave no partial archive behind in the result.
        EXPECT_TRUE(f.result.package.empty());
    }
}

// --- writePackage ----------------------------------------------------------------------------

constexpr std::string_view kTypesHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";

// Pins the entry order: content types, package relationships, main part with its relationships,
// core part, other output parts, then copied parts. It also shows how content types are divided
// between Default and Override elements.
TEST(WritePackage, EntriesContentTypesAndRelationships) {
    Fixture f(ZipBuilder().build());
    f.context.mainRelationship =
        relationship("rIdMain", "http://x/officeDocument", "word/document.xml");
    f.context.coreRelationship = relationship("rIdCore", "http://x/core-properties", "c&p.xml");
    f.context.mainOutput.part = {"word/document.xml", "main/type", "<doc/>"};
    f.context.mainOutput.relationships = {"word/_rels/document.xml.rels", "", "<rels/>"};
    f.context.coreOutput = {"docProps/core.xml", "core/type", "<core/>"};
    f.context.outputParts = {{"word/header1.xml", "header/type", "<hdr/>"},
                             {"word/_rels/header1.xml.rels", "", "<hrels/>"},
                             {"word/styles.xml", "", "<styles/>"}};
    // These have no source entry, so their bytes come from the strings given here. The names cover
    // the cases for content types: a.png and b.PNG share one Default, noext has no extension to
    // hang one on, and e.xml needs an Override because xml already stands for application/xml.
    f.context.copiedOutputs = {{"word/media/a.png", "image/png", "A"},
                               {"word/media/b.PNG", "image/png", "B"},
                               {"word/media/c.gif", "image/gif", "C"},
                               {"word/media/noext", "image/jpeg", "D"},
                               {"word/media/e.xml", "image/x", "E"}};
    ASSERT_TRUE(writePackage(f.context));

    const ReadBack back = readBack(f.result.package);
    const std::vector<std::string> expectedNames = {"[Content_Types].xml",
                                                    "_rels/.rels",
                                                    "word/document.xml",
                                                    "word/_rels/document.xml.rels",
                                                    "docProps/core.xml",
                                                    "word/header1.xml",
                                                    "word/_rels/header1.xml.rels",
                                                    "word/styles.xml",
                                                    "word/media/a.png",
                                                    "word/media/b.PNG",
                                                    "word/media/c.gif",
                                                    "word/media/noext",
                                                    "word/media/e.xml"};
    EXPECT_EQ(back.names, expectedNames);
    EXPECT_EQ(*back.find("word/media/b.PNG"), "B");
    EXPECT_EQ(*back.find("word/_rels/header1.xml.rels"), "<hrels/>");

    // Defaults of copied parts follow the two fixed ones in order of first use, and Overrides
    // follow in the order the parts are written. Relationship parts get no Override, as the rels
    // Default covers them; styles.xml has no type of its own and gets application/xml.
    const std::string types =
        std::string(kTypesHead) +
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"main/type\"/>"
        "<Override PartName=\"/docProps/core.xml\" ContentType=\"core/type\"/>"
        "<Override PartName=\"/word/header1.xml\" ContentType=\"header/type\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/media/noext\" ContentType=\"image/jpeg\"/>"
        "<Override PartName=\"/word/media/e.xml\" ContentType=\"image/x\"/>"
        "</Types>";
    EXPECT_EQ(back.data[0], types);

    // The ampersand in the core target must arrive escaped, or the relationships would not be
    // well-formed XML.
    EXPECT_EQ(back.data[1],
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rIdMain\" Type=\"http://x/officeDocument\" "
              "Target=\"word/document.xml\"/>"
              "<Relationship Id=\"rIdCore\" Type=\"http://x/core-properties\" "
              "Target=\"c&amp;p.xml\"/></Relationships>");
}

// A Default is possible only if the copied parts with that extension agree on one type. Types are
// compared exactly, so image/PNG clashes with image/png and the three png parts each get an
// Override, while gif keeps its Default.
TEST(WritePackage, ConflictingExtensionGetsOverrides) {
    Fixture f(ZipBuilder().build());
    f.context.mainRelationship = relationship("rId1", "t", "word/document.xml");
    f.context.coreRelationship = relationship("rIdCore", "t", "docProps/core.xml");
    f.context.mainOutput.part = {"word/document.xml", "main/type", "<doc/>"};
    f.context.copiedOutputs = {{"word/media/image1.png", "image/png", "1"},
                               {"word/media/image2.PNG", "image/png", "2"},
                               {"word/media/image3.png", "image/PNG", "3"},
                               {"word/media/x.gif", "image/gif", "4"}};
    ASSERT_TRUE(writePackage(f.context));
    const ReadBack back = readBack(f.result.package);
    EXPECT_EQ(back.data[0],
              std::string(kTypesHead) +
                  "<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
                  "<Override PartName=\"/word/document.xml\" ContentType=\"main/type\"/>"
                  "<Override PartName=\"/word/media/image1.png\" ContentType=\"image/png\"/>"
                  "<Override PartName=\"/word/media/image2.PNG\" ContentType=\"image/png\"/>"
                  "<Override PartName=\"/word/media/image3.png\" ContentType=\"image/PNG\"/>"
                  "</Types>");
    // No core part was output, so the package relationships name only the main part.
    EXPECT_EQ(back.data[1].find("rIdCore"), std::string::npos);
    EXPECT_EQ(back.names.size(), 7u);  // no relationships part of the main part either
}

// Names already taken, compared without regard to case, are skipped and the earlier part wins.
// Core.xml yields to the core part, and [content_types].xml cannot replace the generated one.
TEST(WritePackage, PartReachedInTwoRolesIsWrittenOnce) {
    Fixture f(ZipBuilder().build());
    f.context.mainRelationship = relationship("rId1", "t", "word/document.xml");
    f.context.mainOutput.part = {"word/document.xml", "main/type", "<doc/>"};
    f.context.coreOutput = {"docProps/core.xml", "core/type", "<core/>"};
    f.context.outputParts = {{"docProps/Core.xml", "styles/type", "<styles/>"},
                             {"[content_types].xml", "x", "<evil/>"}};
    ASSERT_TRUE(writePackage(f.context));
    const ReadBack back = readBack(f.result.package);  // opens: no duplicate names
    // Content types, package relationships, main part and core part; neither of the two output
    // parts adds an entry.
    EXPECT_EQ(back.names.size(), 4u);
    EXPECT_EQ(*back.find("docProps/core.xml"), "<core/>");
}

}  // namespace
}  // namespace tarnleaf::core
