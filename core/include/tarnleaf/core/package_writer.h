// Assembly of the sanitised package: drives the part sanitiser, settles package-level features
// and writes the stored ZIP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/sanitize_context.h"

namespace tarnleaf::core {

// On true context.result.package holds the new ZIP; on false an error has normally been recorded.
[[nodiscard]] bool buildSanitizedPackage(SanitizeContext& context);

// Package-level counts (macros, remote template, ActiveX parts), then the result's feature list
// and equations count.
void finalizeFeatures(SanitizeContext& context);

// Lists every referenced image once in copiedOutputs, by its entry; the bytes are read when the
// archive is written.
[[nodiscard]] bool copyReferencedParts(SanitizeContext& context);

// Writes [Content_Types].xml, _rels/.rels and every output part into result.package, reading
// the copied parts straight into it. False when such a read fails (the error is recorded).
[[nodiscard]] bool writePackage(SanitizeContext& context);

// Appends the Override element for one output part; nothing for an empty name or a .rels part.
void writeOverride(std::string& text, const OutputPart& part);

// A minimal ZIP writer: every entry stored, names flagged as UTF-8, a fixed date, no ZIP64 and no
// data descriptors. Sizes and offsets are 32-bit; the open's limits keep a package far below that.
class ZipWriter {
public:
    // Room for this many bytes of archive, so large packages are not copied while they grow.
    void reserve(std::size_t bytes);
    void addStored(std::string_view name, std::string_view data);
    // The same entry as addStored of the pieces joined, without joining them first.
    void addStored(std::string_view name, const XmlTextPieces& pieces);
    // The entry's bytes, read from the package straight into the archive; checkPart must have
    // accepted the entry. On false the archive is unusable and the error is recorded.
    [[nodiscard]] bool addFromPackage(std::string_view name, ZipPackage& package,
                                      const ZipEntry& entry, OpenError& error);
    // Hands out the archive and forgets the entries.
    std::string finish();

private:
    void addHeader(std::string_view name, std::uint32_t crc32, std::size_t size);

    struct Record {
        std::string name;
        std::uint32_t crc32 = 0;
        std::uint32_t size = 0;
        std::uint32_t localHeaderOffset = 0;
    };
    std::string out_;
    std::vector<Record> records_;
};

}  // namespace tarnleaf::core
