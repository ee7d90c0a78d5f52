// Hostile packages, each named after what it attacks. Every one must end in its own error or in
// a clean package that opens again, never in a crash, a hang or memory out of proportion.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/zip_package.h"
#include "zip_builder.h"

namespace tarnleaf::core {
namespace {

using testing::DocxBuilder;
using testing::relType;
using testing::ZipBuilder;

// Record signatures as numbers in little-endian reading: 0x04034b50 stands in the file as the
// bytes 50 4b 03 04, the same "PK\x03\x04" that some cases put in front of an archive.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;

// Assembles the value byte by byte, so the result does not depend on the byte order of the host or
// on alignment. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into
// the higher bits. Nothing checks the range, so four bytes must exist from at onward.
std::uint32_t read32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::uint16_t read16(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Overwrites two existing bytes, low byte first, and never changes the length, so other offsets in
// the archive stay valid after a patch.
void write16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}
// Writes the low half first to match read32: 0xDEADBEEF is stored as EF BE AD DE.
void write32(std::string& bytes, std::size_t at, std::uint32_t v) {
    write16(bytes, at, static_cast<std::uint16_t>(v & 0xFFFF));
    write16(bytes, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Offset of the record with the given signature whose name (at nameAt) is name.
std::size_t findRecord(const std::string& zip, std::uint32_t signature, std::size_t nameAt,
                       std::string_view name) {
    // Tries every byte position, since records have no fixed alignment. The bound keeps the fixed
    // part of the record inside the string, and as nameAt is 30 or 46 the four signature bytes are
    // covered as well. Compressed data may contain a signature by chance, so the name has to match
    // too. Only name.size() characters are compared, so a name must not be the beginning of an
    // earlier entry's name.
    for (std::size_t at = 0; at + nameAt <= zip.size(); ++at) {
        if (read32(zip, at) != signature) continue;
        if (zip.compare(at + nameAt, name.size(), name) == 0) return at;
    }
    // Marks the test as failed without stopping it. The 0 only satisfies the return type, and a
    // caller that goes on to patch at that offset is already in a failed test.
    ADD_FAILURE() << "no record for " << name;
    return 0;
}
// The entry name follows the 30 fixed bytes of a local header, and in centralRecord it follows the
// 46 fixed bytes of a directory record.
std::size_t localHeader(const std::string& zip, std::string_view name) {
    return findRecord(zip, kLocalSignature, 30, name);
}
std::size_t centralRecord(const std::string& zip, std::string_view name) {
    return findRecord(zip, kCentralSignature, 46, name);
}

// Uses namespace prefixes without declaring them, so the paragraph is only valid under a root that
// does. The id must also exist among the document's relationships for the picture to lead to an
// image.
std::string picture(std::string_view id) {
    return "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill>"
           "<a:blip r:embed=\"" +
           std::string(id) +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
           "</w:r></w:p>";
}

// A picture whose image is fetched from its relationship's target instead of embedded.
std::string remotePicture(std::string_view id) {
    std::string out = picture(id);
    // The 7 is the length of r:embed. The name occurs once in what picture returns, and if it were
    // missing, replace would throw because find gives npos.
    out.replace(out.find("r:embed"), 7, "r:link");
    return out;
}

// Bytes that deflate poorly, so image payloads keep their size.
std::string noise(std::size_t size, std::uint32_t seed) {
    // A shift-and-xor generator: the same seed gives the same bytes on each run, so a failure can
    // be repeated. The seed must not be 0, because zero shifted and xored with itself stays zero
    // and the output would be all NUL bytes, which deflate extremely well.
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed & 0xFF);
    }
    return out;
}

// A docx whose body shows count pictures rId100.. of word/media/pK.png, and the ZipBuilder for
// it with word/media/shared.png as its last entry; the pictures' own entries are added by the
// caller.
struct PictureDocument {
    ZipBuilder zip;
    std::uint64_t sharedOffset = 0;  // local header of word/media/shared.png
};

// Relationships and pictures are written for p0.png onward, but their entries are left out so that
// each case can decide what those entries claim. The body refers to all of them, which makes the
// reader fetch every one.
PictureDocument pictureDocument(std::size_t count, const std::string& image) {
    DocxBuilder b;
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = "rId" + std::to_string(100 + i);
        b.addRelationship("word/document.xml", id, relType("image"),
                          "media/p" + std::to_string(i) + ".png");
        body += picture(id);
    }
    b.body(body);
    b.addDefault("png", "image/png");
    // The offset starts as 0 because it is only known once the archive has been laid out, after
    // shared.png has been added.
    PictureDocument out{b.toZip(), 0};
    out.zip.add("word/media/shared.png", image);
    // A trial build, used only to measure. Entries added later come after shared.png and so do not
    // move its header, which keeps the offset valid in the caller's final build.
    const std::string built = out.zip.build();
    out.sharedOffset = localHeader(built, "word/media/shared.png");
    return out;
}

// Every picture entry claims the one local header of shared.png.
std::string overlappingPictures(std::size_t count, const std::string& image) {
    PictureDocument d = pictureDocument(count, image);
    for (std::size_t i = 0; i < count; ++i) {
        // Sets the offset on the entry that add returns, so the directory record points at the
        // shared header while keeping its own name. With a count of 3, four directory records lead
        // to one stored image.
        d.zip.add("word/media/p" + std::to_string(i) + ".png", image).localHeaderOffset =
            d.sharedOffset;
    }
    return d.zip.build();
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// All opening tags come before all closing tags, so the result is well formed and depth is exactly
// the number of levels it adds to its surroundings.
std::string nested(std::size_t depth) {
    return repeat("<w:customXml>", depth) + repeat("</w:customXml>", depth);
}

// The root element with n extra attributes; the last one repeats the first when repeated.
std::string manyAttributes(std::size_t n, bool repeated) {
    // The names run from a0 to a(n-1), and with repeated set the last one becomes a0 again. For n
    // = 100000 the two equal names are 99999 positions apart, so a check that only looks at
    // neighbouring attributes would miss them.
    std::string attributes;
    for (std::size_t i = 0; i < n; ++i) {
        attributes += " a" + std::to_string(repeated && i + 1 == n ? 0 : i) + "=\"v\"";
    }
    return "<w:p" + attributes + "><w:r><w:t>many</w:t></w:r></w:p>";
}

// n namespace declarations bound below the real ones, so every lookup of w, r or m crosses them.
std::string manyDeclarations(std::size_t n, std::size_t paragraphs) {
    // Each declaration has a prefix and a URI of its own, so none of them can be merged with
    // another or answer a lookup for the real prefixes.
    std::string declarations;
    for (std::size_t i = 0; i < n; ++i) {
        declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x-" + std::to_string(i) + "\"";
    }
    // Every paragraph holds both text and an equation, which makes the walk resolve w and m again
    // and again across the long list of declarations.
    std::string xml = testing::wordDocumentXml(
        repeat("<w:p><w:r><w:t>text</w:t></w:r><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>",
               paragraphs));
    // The search starts at the document tag because an XML declaration in front of it has a
    // closing bracket too. Inserting at that position puts the new declarations last in the root's
    // start tag, behind those already there.
    const std::size_t rootEnd = xml.find('>', xml.find("<w:document"));
    xml.insert(rootEnd, declarations);
    return xml;
}

// The main part is stored, not deflated: these attacks are on the XML, and a deflated part this
// repetitive would be refused for its compression ratio before the XML is ever read.
std::string withDocument(std::string documentXml) {
    // The default builder only supplies the content types and the package relationships, so the
    // document part can be arbitrary, even malformed, while the package around it stays valid.
    const DocxBuilder b;
    ZipBuilder zip;
    zip.addStored("[Content_Types].xml", b.generatedContentTypesXml());
    zip.addStored("_rels/.rels", b.generatedRelationshipsXml(""));
    zip.addStored("word/document.xml", std::move(documentXml));
    return zip.build();
}
std::string withBody(std::string_view body) {
    return withDocument(testing::wordDocumentXml(body));
}

struct HostileCase {
    std::string_view name;
    // A function instead of finished bytes, so an input of many megabytes is made when its case
    // runs and is released before the next one.
    std::function<std::string()> build;
    std::string_view code;     // expected error code; empty: a clean package
    std::string_view message;  // checked when not empty
    // Default limits unless a row sets its own, as the row about the total size does.
    OpenLimits limits{};
};

OpenLimits smallTotal() {
    OpenLimits limits;
    // 4u << 20 is 4194304 bytes, the 4 MB named in that case's message; the other limits keep
    // their defaults. Eighty pictures of 64 KB come to 5 MB and exceed it, although the image is
    // stored just once, so the total must count each read of the shared data.
    limits.maxTotalBytes = 4u << 20;
    return limits;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Damage to the structure shares one error code and message, while rows with an empty code
// describe oddities the reader has to cope with.
const std::vector<HostileCase>& zipCases() {
    static const std::vector<HostileCase> cases = {
        {"local header lies about method, sizes and CRC",
         [] {
             std::string zip = withBody("<w:p><w:r><w:t>local lies</w:t></w:r></w:p>");
             // The directory repeats these values, and the clean result shows that the reader
             // takes them from there. The name length in the local header is left correct, because
             // the position of the data depends on it.
             const std::size_t at = localHeader(zip, "word/document.xml");
             write16(zip, at + 8, 0);   // method stored
             write32(zip, at + 14, 0);  // CRC
             write32(zip, at + 18, 7);  // compressed size
             write32(zip, at + 22, 0);  // uncompressed size
             return zip;
         },
         "", ""},
        {"local header name longer than the central one",
         [] {
             std::string zip = withBody("<w:p><w:r><w:t>shifted data</w:t></w:r></w:p>");
             const std::size_t at = localHeader(zip, "word/document.xml");
             // Data begins after the fixed header, the name and the extra field, so a name length
             // that is 9 too large would move its start by nine bytes. Unlike the sizes in the row
             // above, this disagreement with the directory is refused.
             write16(zip, at + 26, static_cast<std::uint16_t>(read16(zip, at + 26) + 9));
             return zip;
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"central offset points at another entry's local header",
         [] {
             std::string zip = withBody("<w:p><w:r><w:t>borrowed</w:t></w:r></w:p>");
             const std::size_t types = localHeader(zip, "[Content_Types].xml");
             // Byte 42 of a directory record holds the offset of the local header. The header
             // found there is genuine but carries the name [Content_Types].xml, so a check of the
             // signature alone would let it pass.
             write32(zip, centralRecord(zip, "word/document.xml") + 42,
                     static_cast<std::uint32_t>(types));
             return zip;
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"broken local header signature",
         [] {
             std::string zip = withBody("<w:p/>");
             // Differs from the real signature by one in the lowest byte. The header is located
             // before the write, as it could not be found afterwards.
             write32(zip, localHeader(zip, "word/document.xml"), 0x04034b51u);
             return zip;
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"overlapping entries share one local header",
         [] { return overlappingPictures(3, noise(4096, 7)); }, "", ""},
        {"overlapping entries read past the total limit",
         [] { return overlappingPictures(80, noise(64u << 10, 11)); }, "part-too-large",
         "This document expands past Tarnleaf's 4 MB limit.", smallTotal()},
        {"data before the archive, offsets from the file start",
         [] {
             // Set through the builder, the prefix is included in the offsets it writes, so the
             // archive still opens. The next row glues the same kind of bytes onto a finished
             // archive, which leaves every offset 1004 bytes too small. Both begin with PK\x03\x04
             // so that they pass as ZIP at first sight; the row that starts with MZ is turned away
             // as no ZIP.
             ZipBuilder zip = DocxBuilder().toZip();
             zip.prefix = std::string("PK\x03\x04", 4) + noise(1000, 3);
             return zip.build();
         },
         "", ""},
        {"data before the archive, offsets from the archive start",
         [] { return std::string("PK\x03\x04", 4) + noise(1000, 5) + DocxBuilder().build(); },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"executable stub before the archive",
         [] { return "MZ" + noise(4000, 9) + DocxBuilder().build(); }, "not-a-zip",
         "This file is not a Word document."},
        {"entry name longer than the central directory",
         [] {
             std::string zip = DocxBuilder().build();
             // Byte 28 of a directory record is the name length. At 65535 the name would run past
             // the directory, so the length has to be checked before the name is read.
             write16(zip, centralRecord(zip, "word/document.xml") + 28, 0xFFFF);
             return zip;
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"ZIP64 end record points outside the file",
         [] {
             ZipBuilder zip = DocxBuilder().toZip();
             zip.zip64EndRecord = true;
             // 2 to the power of 40 is far past the end of the file but fits the 64-bit field, so
             // it must be compared with the file size before it is used or narrowed.
             zip.zip64CentralOffset = std::uint64_t{1} << 40;
             return zip.build();
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"ZIP64 end record points into the local data",
         [] {
             ZipBuilder zip = DocxBuilder().toZip();
             zip.zip64EndRecord = true;
             // Lies inside the file, within the first local header, so a range check accepts it.
             // The refusal has to come from what is found there, which is not a directory record.
             zip.zip64CentralOffset = 10;
             return zip.build();
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"ZIP64 entry offset outside the file",
         [] {
             ZipBuilder zip = DocxBuilder().toZip();
             ZipBuilder::Entry& e = zip.add("word/media/far.png", "far");
             // The offset set next does not fit the 32-bit field of a normal record, so the entry
             // needs its ZIP64 form to express it.
             e.zip64 = true;
             e.localHeaderOffset = std::uint64_t{1} << 40;
             return zip.build();
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"ZIP64 entry claims a terabyte",
         [] {
             PictureDocument d = pictureDocument(1, "x");
             ZipBuilder::Entry& e = d.zip.add("word/media/p0.png", "tiny");
             e.zip64 = true;
             // The content is four bytes long, so only the claimed size can trigger the limit. One
             // picture in the body refers to p0.png, which makes the entry one that the reader
             // needs.
             e.uncompressedSize = std::uint64_t{1} << 40;
             return d.zip.build();
         },
         "part-too-large", "A part of this document expands past Tarnleaf's 64 MB limit."},
        {"end record counts more entries than the directory holds",
         [] {
             ZipBuilder zip = DocxBuilder().toZip();
             // Changes the count alone, and the directory itself stays intact. A loop that trusted
             // the number would read on past the last record.
             zip.entryCountOverride = 1000;
             return zip.build();
         },
         "corrupt-zip", "This document's ZIP structure is damaged."},
        {"deflate stream expands past its declared size",
         [] {
             PictureDocument d = pictureDocument(1, "x");
             // The real data is 1 MB, below the limit that the message names, but the entry
             // declares 4096 bytes. Output beyond the declared size is thus reported with the same
             // code as a part that is too large.
             d.zip.add("word/media/p0.png", std::string(1u << 20, 'a')).uncompressedSize = 4096;
             return d.zip.build();
         },
         "part-too-large", "A part of this document expands past Tarnleaf's 64 MB limit."},
    };
    return cases;
}

// These packages are structurally sound, so the outcome depends on the parser and the walk alone.
// Rows that differ in one detail stand together, as with the attribute list with and without a
// repeated name.
const std::vector<HostileCase>& xmlCases() {
    static const std::vector<HostileCase> cases = {
        {"billion laughs with a DTD",
         [] {
             // Expanded, the entity is only a few dozen characters long, so no size limit is
             // involved: the presence of the DTD is enough for the refusal.
             return withDocument(
                 "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                 "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
                 "<w:document xmlns:w=\"" +
                 std::string(testing::kWordNamespace) +
                 "\"><w:body><w:p><w:r><w:t>&lol2;</w:t></w:r></w:p></w:body></w:document>");
         },
         "xml-doctype", "This document contains a DTD, which Tarnleaf refuses to read."},
        {"billion laughs without a DTD: a flood of predefined and character references",
         [] {
             // A million references in total. Each group shrinks when decoded, from 30 characters
             // to 8 bytes in UTF-8, so the text gets smaller and the document is accepted.
             return withBody("<w:p><w:r><w:t>" + repeat("&lt;&amp;&#x10FFFF;&#65;&quot;", 200000) +
                             "</w:t></w:r></w:p>");
         },
         "", ""},
        {"undefined entity reference",
         [] { return withBody("<w:p><w:r><w:t>&lol;</w:t></w:r></w:p>"); }, "", ""},
        {"character reference to NUL",
         [] { return withBody("<w:p><w:r><w:t>a&#0;b</w:t></w:r></w:p>"); }, "", ""},
        {"ten megabyte attribute value",
         [] {
             return withBody("<w:p w:rsidR=\"" + std::string(10u << 20, 'A') +
                             "\"><w:r><w:t>x</w:t></w:r></w:p>");
         },
         "", ""},
        {"ten megabyte style name",
         [] {
             // The same length as in the row above, but in a style name, a value that identifies a
             // paragraph style and is not a mere revision id.
             return withBody("<w:p><w:pPr><w:pStyle w:val=\"" + std::string(10u << 20, 'H') +
                             "\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>");
         },
         "", ""},
        {"one hundred thousand attributes", [] { return withBody(manyAttributes(100000, false)); },
         "", ""},
        {"one hundred thousand attributes, the last repeating the first",
         [] { return withBody(manyAttributes(100000, true)); }, "xml-malformed",
         "This document contains XML that Tarnleaf cannot read."},
        {"five thousand namespace declarations under the real ones",
         [] { return withDocument(manyDeclarations(5000, 200)); }, "", ""},
        {"nesting at the depth limit", [] { return withBody(nested(254)); }, "", ""},
        {"nesting one past the depth limit", [] { return withBody(nested(255)); }, "xml-too-deep",
         "This document's XML is nested more deeply than Tarnleaf allows."},
        {"nesting one hundred thousand deep", [] { return withBody(nested(100000)); },
         "xml-too-deep", "This document's XML is nested more deeply than Tarnleaf allows."},
        {"nesting one hundred thousand deep in the styles part",
         [] {
             DocxBuilder b;
             // Shows that the depth limit holds for parts other than the main one. The part is
             // stored for the same reason as in withDocument, and the relationship added after it
             // is what leads the reader to the part.
             b.addStoredPart("word/styles.xml",
                             "<w:styles xmlns:w=\"" + std::string(testing::kWordNamespace) + "\">" +
                                 repeat("<w:style>", 100000) + repeat("</w:style>", 100000) +
                                 "</w:styles>",
                             testing::kStylesContentType);
             b.addRelationship("word/document.xml", "rId9", relType("styles"), "styles.xml");
             return b.build();
         },
         "xml-too-deep", "This document's XML is nested more deeply than Tarnleaf allows."},
        {"unclosed elements at the end of the part",
         [] { return withDocument(testing::wordDocumentXml(nested(100)).substr(0, 2000)); },
         "xml-malformed", "This document contains XML that Tarnleaf cannot read."},
    };
    return cases;
}

// The sum of the uncompressed sizes the central directory claims.
std::uint64_t expandedSize(const std::string& bytes) {
    const OpenLimits limits;
    ZipPackage package(bytes, limits);
    OpenError error;
    // A package that does not open counts as 0, which leaves only the fixed allowance for framing
    // in the caller's size check. The default limits apply here, whatever limits the case itself
    // uses.
    if (!package.open(error)) return 0;
    std::uint64_t total = 0;
    // Sums what each directory record claims, so entries that share one local header count in full
    // each time, just as the output may hold a copy for each.
    for (const ZipEntry& entry : package.entries())
        total += entry.uncompressedSize;
    return total;
}

// Runs one row, which ends either in the expected error or in a package that is opened a second
// time. Without the trace, a failure would not show which row of the table it belongs to.
void expectOutcome(const HostileCase& c) {
    SCOPED_TRACE(std::string(c.name));
    const std::string bytes = c.build();
    const OpenResult r = openDocumentBytes(bytes, c.limits);
    if (!c.code.empty()) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(r.errorMessage, c.message);
        }
        // A refusal must not hand out partial output along with the error.
        EXPECT_TRUE(r.package.empty());
        return;
    }
    // A failed ASSERT leaves only this function, so the calling loop still goes on to the
    // remaining rows.
    ASSERT_TRUE(r.ok) << r.errorCode << ": " << r.errorMessage;
    ASSERT_FALSE(r.package.empty());
    // Whatever the input did, the output is our own stored ZIP and must open again as it is.
    const OpenResult again = openDocumentBytes(r.package, OpenLimits{});
    EXPECT_TRUE(again.ok) << again.errorCode;
    EXPECT_EQ(again.kind, DocumentKind::Docx);
    // The equation count has to survive the round trip, which shows that cleaning neither loses an
    // equation nor adds one.
    EXPECT_EQ(again.equations, r.equations);
    // No amplification: the output holds at most twice what the input's entries expand to, plus
    // our own framing (headers, content types, relationships).
    EXPECT_LE(r.package.size(), 2 * expandedSize(bytes) + (64u << 10));
}

// Every feature a document can carry against its reader, in one package that also lies in its
// ZIP structure wherever a lie is survivable.
std::string everythingHostile() {
    // Built in three stages: the body, then the relationships and parts it refers to, then the
    // changes to the finished ZIP. The ids used in the body have to match those registered below,
    // otherwise a feature would be a dangling reference and would not be tested.
    DocxBuilder b;
    b.mainKind(DocumentKind::Docm);
    const std::string w(testing::kWordNamespace);
    const std::string r(testing::kRelationshipsNamespace);
    std::string body;
    body +=
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>DDEAUTO "
        "cmd \"/c calc\"</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
        "</w:r><w:r><w:t>dde</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
    body +=
        "<w:p><w:fldSimple w:instr=\"INCLUDETEXT &quot;\\\\\\\\host\\\\s&quot;\">"
        "<w:r><w:t>inc</w:t></w:r></w:fldSimple></w:p>";
    body += "<w:p><w:hyperlink r:id=\"rIdJs\"><w:r><w:t>js</w:t></w:r></w:hyperlink></w:p>";
    body += "<w:p><w:hyperlink r:id=\"rIdWeb\"><w:r><w:t>web</w:t></w:r></w:hyperlink></w:p>";
    body +=
        "<w:p><w:r><w:object><v:shape><v:imagedata r:id=\"rIdOle\"/></v:shape>"
        "<o:OLEObject r:id=\"rIdOle\"/></w:object></w:r></w:p>";
    body += "<w:p><w:r><w:object><w:control r:id=\"rIdAx\"/></w:object></w:r></w:p>";
    body += "<w:altChunk r:id=\"rIdChunk\"/>";
    body +=
        "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
        "<wps:txbx><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
        "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:t>fallback</w:t></mc:Fallback>"
        "</mc:AlternateContent></w:r></w:p>";
    // The two pictures differ in how the image is reached: the first links to an address outside
    // the package, the second embeds a part. The remote-image feature expected by the test comes
    // from the first.
    body += remotePicture("rIdRemote");
    body += picture("rIdImg");
    body +=
        "<w:p><w:ins w:id=\"1\"><w:r><w:t>ins</w:t></w:r></w:ins><w:del w:id=\"2\"><w:r>"
        "<w:delText>del</w:delText></w:r></w:del><w:r><w:commentReference w:id=\"0\"/></w:r>"
        "</w:p>";
    // The only equation in the document, and the reason why the test expects a count of 1 both
    // before and after cleaning.
    body +=
        "<w:p><m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t>"
        "</m:r></m:den></m:f></m:oMath></w:p>";
    // Joins a 1 MB attribute with 5000 more in one start tag. substr(4) cuts off the <w:p that
    // manyAttributes writes and keeps the space after it, so the list continues the tag opened
    // here.
    body += "<w:p w:rsidR=\"" + std::string(1u << 20, 'R') + "\"" +
            manyAttributes(5000, false).substr(4);
    // Below the 254 levels that xmlCases shows to be accepted, since this document has to open.
    body += nested(240);
    body += "<w:p><w:r><w:t>&lt;script&gt;&#xFFFE;&#x1F600;</w:t></w:r></w:p>";
    b.body(body);
    b.addDefault("png", "image/png");
    b.addDefault("bin", "application/vnd.ms-office.activeX");
    // The final true goes with targets outside the package, such as web addresses and the network
    // path of the template. Relationships to parts inside the package leave it out.
    b.addRelationship("word/document.xml", "rIdJs", relType("hyperlink"), "javascript:alert(1)",
                      true);
    b.addRelationship("word/document.xml", "rIdWeb", relType("hyperlink"), "https://example.org/",
                      true);
    b.addRelationship("word/document.xml", "rIdOle", relType("oleObject"), "embeddings/ole.bin");
    b.addRelationship("word/document.xml", "rIdAx", relType("control"), "activeX/ax.xml");
    b.addRelationship("word/document.xml", "rIdChunk", relType("aFChunk"), "chunk.html");
    b.addRelationship("word/document.xml", "rIdRemote", relType("image"),
                      "http://example.org/track.png", true);
    b.addRelationship("word/document.xml", "rIdImg", relType("image"), "media/a.png");
    b.addRelationship("word/document.xml", "rIdVba",
                      "http://schemas.microsoft.com/office/2006/"
                      "relationships/vbaProject",
                      "vbaProject.bin");
    b.addRelationship("word/document.xml", "rIdSettings", relType("settings"), "settings.xml");
    b.addRelationship("word/document.xml", "rIdFonts", relType("fontTable"), "fontTable.xml");
    // Attached to the settings part and not to the document, so it is found only by following
    // document.xml to settings.xml and on to the template. The embedded font is reached in the
    // same way through fontTable.xml.
    b.addRelationship("word/settings.xml", "rIdT", relType("attachedTemplate"),
                      "\\\\evil\\share\\t.dotm", true);
    b.addRelationship("word/fontTable.xml", "rIdF", relType("font"), "fonts/f.odttf");
    b.addPart("word/settings.xml",
              "<w:settings xmlns:w=\"" + w + "\" xmlns:r=\"" + r +
                  "\"><w:attachedTemplate r:id=\"rIdT\"/></w:settings>",
              testing::kSettingsContentType);
    b.addPart("word/fontTable.xml",
              "<w:fonts xmlns:w=\"" + w + "\" xmlns:r=\"" + r +
                  "\"><w:font w:name=\"F\"><w:embedRegular r:id=\"rIdF\"/></w:font></w:fonts>",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml");
    b.addPart("word/vbaProject.bin", noise(2048, 17), "application/vnd.ms-office.vbaProject");
    b.addPart("word/embeddings/ole.bin", noise(1024, 19));
    b.addPart("word/activeX/ax.xml", "<ax:ocx xmlns:ax=\"urn:x\"/>",
              "application/vnd.ms-office.activeX+xml");
    b.addPart("word/chunk.html", "<html><script>alert(1)</script></html>");
    b.addPart("word/fonts/f.odttf", noise(512, 23));
    b.addPart("word/media/a.png", noise(4096, 29));
    ZipBuilder zip = b.toZip();
    zip.prefix = std::string("PK\x03\x04", 4) + noise(300, 31);
    // The end record of a ZIP is followed by its comment, so the reader has to find that record
    // with 1000 bytes of noise behind it.
    zip.comment = noise(1000, 37);
    std::string bytes = zip.build();
    // The local header of the main part lies about everything it may lie about.
    const std::size_t at = localHeader(bytes, "word/document.xml");
    // Patched after the build, which would otherwise write correct values again. The CRC and the
    // uncompressed size are false here, while the name length stays true because the data could
    // not be found without it.
    write32(bytes, at + 14, 0xDEADBEEF);
    write32(bytes, at + 22, 1);
    return bytes;
}

// Opens the package three times: the first pass must report and remove, the second must find
// almost nothing left, and the third must change nothing more.
TEST(HostileDocument, EveryFeatureHostileAtOnceGivesACleanPackage) {
    const std::string bytes = everythingHostile();
    const OpenResult r = openDocumentBytes(bytes, OpenLimits{});
    ASSERT_TRUE(r.ok) << r.errorCode << ": " << r.errorMessage;
    // The kind describes the input, so it is Docm here, whereas the cleaned package opens as Docx
    // below because its macros are gone.
    EXPECT_EQ(r.kind, DocumentKind::Docm);
    EXPECT_EQ(r.equations, 1u);
    std::vector<std::string_view> seen;
    for (const FeatureCount& f : r.features)
        seen.push_back(featureLabels(f.code).code);
    // The comparison includes the order, which is not that of the body: the DDE field stands in
    // the first paragraph but comes near the end of this list.
    const std::vector<std::string_view> expected = {
        "text-box",        "ole-object",       "activex",   "alt-chunk",
        "tracked-changes", "comments",         "macros",    "remote-template",
        "remote-image",    "external-content", "dde-field", "embedded-fonts"};
    EXPECT_EQ(seen, expected);

    // What is left is a plain docx with nothing to report but the text box it shows.
    const OpenResult again = openDocumentBytes(r.package, OpenLimits{});
    ASSERT_TRUE(again.ok) << again.errorCode;
    EXPECT_EQ(again.kind, DocumentKind::Docx);
    EXPECT_EQ(again.equations, 1u);
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(again.features.size(), 1u);
    EXPECT_EQ(featureLabels(again.features[0].code).code, "text-box");
    // Searching the raw bytes works because the output stores its parts uncompressed; in deflated
    // data these words would not be visible. The list covers part names, targets and field
    // keywords, so it catches a leftover part as well as a leftover reference to it.
    for (std::string_view gone : {"vbaProject", "javascript:", "evil", "DDEAUTO", "INCLUDETEXT",
                                  "example.org/track", "ole.bin", "chunk.html", "f.odttf"}) {
        EXPECT_EQ(r.package.find(gone), std::string::npos) << gone;
    }
    // Sanitising is a fixed point: the clean package comes back unchanged.
    const OpenResult third = openDocumentBytes(again.package, OpenLimits{});
    EXPECT_EQ(third.package, again.package);
}

// All rows run even when one fails, as expectOutcome returns to the loop after a fatal assertion
// of its own.
TEST(HostileZip, EachEndsInItsErrorOrACleanPackage) {
    for (const HostileCase& c : zipCases())
        expectOutcome(c);
}

// Uses the same check as the ZIP rows, so an accepted XML case must also give a package that opens
// again and keeps within the size bound.
TEST(HostileXml, EachEndsInItsErrorOrACleanPackage) {
    for (const HostileCase& c : xmlCases())
        expectOutcome(c);
}

}  // namespace
}  // namespace tarnleaf::core
