// Feeds arbitrary bytes to the opening pipeline with the standard limits. Every result must keep
// the report's invariants, and a sanitised package must open again as the same kind (less its
// macros).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/document.h"

namespace {

using tarnleaf::core::DocumentKind;
using tarnleaf::core::OpenResult;

// Opens each fuzz input as a document and checks the result, then opens any sanitised package a
// second time and checks that too. Input starting with '<' is first wrapped by wrapAsDocx, which
// uses storedZip to build a small uncompressed package around it, so XML mutations reach the
// document part without having to form a valid ZIP. Both opens go through checkResult, and a
// broken rule ends in trap, which aborts the process.
void trap(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Bitwise CRC-32 as ZIP uses it, with no lookup table. Empty data gives 0, since the start value
// is simply inverted again.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Reading as unsigned char keeps bytes from 0x80 up from sign-extending into the high bits of
    // crc.
    for (unsigned char byte : data) {
        crc ^= byte;
        // The mask 0 - (crc & 1) is all ones when the low bit is set, which applies the
        // polynomial, and zero otherwise, which leaves a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, as ZIP requires; bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Holds views only, so the name and data must outlive the storedZip call.
struct StoredEntry {
    std::string_view name;
    std::string_view data;
};

// Local headers and data go straight into out while the matching directory records collect in
// central, which is appended after the last entry.
std::string storedZip(const std::vector<StoredEntry>& entries) {
    std::string out;
    std::string central;
    for (const StoredEntry& entry : entries) {
        // Taken before the local header is written, because the directory record must point at
        // that header. The header is 30 bytes plus the name, so after "[Content_Types].xml" (19
        // bytes) the next offset is 49 plus that entry's data size.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(entry.data);
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        const auto nameSize = static_cast<std::uint32_t>(entry.name.size());
        put32(out, 0x04034b50u);
        put16(out, 20);
        put16(out, 0);
        // Method 0 means stored, which is why the compressed and uncompressed sizes below are the
        // same number.
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, nameSize);
        put16(out, 0);
        out += entry.name;
        out += entry.data;
        put32(central, 0x02014b50u);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, nameSize);
        put32(central, 0);  // extra and comment lengths
        put32(central, 0);  // disk number and internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += entry.name;
    }
    // Must be read before central is appended, while out still ends where the directory will
    // begin.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50u);
    // Two 16-bit disk numbers, both zero for a single-file archive.
    put32(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// documentXml goes in unescaped and unchecked, so malformed XML still arrives inside a well-formed
// package.
std::string wrapAsDocx(std::string_view documentXml) {
    static constexpr std::string_view kContentTypes =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    static constexpr std::string_view kPackageRelationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";
    return storedZip({{"[Content_Types].xml", kContentTypes},
                      {"_rels/.rels", kPackageRelationships},
                      {"word/document.xml", documentXml}});
}

// size is the length of the bytes actually opened, which for wrapped input is the whole package
// rather than the fuzz data.
void checkResult(const OpenResult& result, std::size_t size) {
    if (result.sourceBytes != size) trap("sourceBytes differs from the input size");
    if (result.ok != result.errorCode.empty()) trap("ok disagrees with errorCode");
    if (result.errorCode.empty() != result.errorMessage.empty()) trap("code without message");
    if (!result.ok) {
        if (!result.package.empty() || !result.features.empty() || !result.outline.empty() ||
            !result.title.empty() || !result.creator.empty() || result.rightToLeft ||
            result.equations != 0) {
            trap("a failed open carries results");
        }
        return;
    }
    if (result.kind == DocumentKind::NotADocument) trap("ok without a kind");
    // Equality is the failure here: a Word kind with an empty package, or another kind with a
    // package.
    if (tarnleaf::core::isWordPackageKind(result.kind) == result.package.empty()) {
        trap("package present exactly for the Word kinds");
    }
    for (std::size_t i = 0; i < result.features.size(); ++i) {
        if (result.features[i].count == 0) trap("zero feature count");
        // Codes must rise strictly, so a repeated code traps as well.
        if (i > 0 && result.features[i - 1].code >= result.features[i].code) {
            trap("features out of order");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tarnleaf::core::OpenLimits limits;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.front() == '<') bytes = wrapAsDocx(bytes);
    // Recorded before the move below, after which the size of bytes can't be relied on.
    const std::size_t opened = bytes.size();
    const OpenResult result = tarnleaf::core::openDocumentBytes(std::move(bytes), limits);
    checkResult(result, opened);
    (void)tarnleaf::core::reportToJson(result);

    // Accepted files of other kinds have no package and skip the second open.
    if (result.ok && !result.package.empty()) {
        const OpenResult again = tarnleaf::core::openDocumentBytes(result.package, limits);
        checkResult(again, result.package.size());
        if (!again.ok) trap("sanitised package does not open again");
        // Macros are never carried over, so the macro-enabled kinds come back as their plain twins.
        DocumentKind expected = result.kind;
        if (expected == DocumentKind::Docm) expected = DocumentKind::Docx;
        if (expected == DocumentKind::Dotm) expected = DocumentKind::Dotx;
        if (again.kind != expected) trap("sanitised package changes kind");
    }
    return 0;
}
