// The only reader of input package bytes: a central-directory reader over the caller's buffer
// with the open's limits, and bounded extraction of single entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnleaf/core/byte_buffer.h"
#include "tarnleaf/core/open_result.h"

struct libdeflate_decompressor;

namespace tarnleaf::core {

// Facts from one central-directory record. Sizes and offsets are the archive's claims and may
// lie; readPart checks them before it trusts them.
struct ZipEntry {
    std::string name;  // exactly as stored, any bytes
    std::string key;   // name with A to Z lower-cased
    std::uint32_t index = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    bool encrypted = false;  // general-purpose flag bit 0 or bit 6
    bool directory = false;  // name ends with "/"
    bool hasNul = false;
};

class ZipPackage {
public:
    // The buffer and the limits are borrowed and must outlive the package.
    ZipPackage(std::string_view bytes, const OpenLimits& limits) : bytes_(bytes), limits_(limits) {}

    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // Reads the central directory. On false the error holds "corrupt-zip" or "too-many-entries".
    [[nodiscard]] bool open(OpenError& error);

    // ASCII case-insensitive lookup of a name without a leading "/"; the first entry of a name
    // wins.
    const ZipEntry* findEntry(std::string_view name) const;

    // Extracts one entry into out, sized to its uncompressedSize. On false out is empty.
    [[nodiscard]] bool readPart(const ZipEntry& entry, ByteBuffer& out, OpenError& error);
    // The same into a string, which is cleared before it is filled: for small parts.
    [[nodiscard]] bool readPart(const ZipEntry& entry, std::string& out, OpenError& error);

    // The checks readPart makes before it touches the entry's data (encryption, method, the part,
    // ratio and total limits, the local header), with totalSoFar standing for the bytes already
    // read. Lets a caller judge a list of reads, in order, before it allocates room for them.
    [[nodiscard]] bool checkPart(const ZipEntry& entry, std::uint64_t totalSoFar,
                                 OpenError& error) const;

    // Extracts one entry into memory of the caller's that holds exactly uncompressedSize bytes,
    // allocated only once checkPart has accepted the entry. On false the bytes there are
    // unspecified.
    [[nodiscard]] bool readPartInto(const ZipEntry& entry, char* out, OpenError& error);

    // Refuses unsafe, duplicate, encrypted and unsupported entries, stopping at the first.
    [[nodiscard]] bool validateEntries(OpenError& error) const;

    const std::vector<ZipEntry>& entries() const { return entries_; }
    const OpenLimits& limits() const { return limits_; }
    std::uint64_t totalRead() const { return totalRead_; }
    bool wasRead(const ZipEntry& entry) const { return readFlags_[entry.index]; }

private:
    // checkPart's verdict, and where the entry's data starts in the buffer when it passes.
    const char* checkedData(const ZipEntry& entry, std::uint64_t totalSoFar,
                            OpenError& error) const;

    std::string_view bytes_;
    const OpenLimits& limits_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<bool> readFlags_;
    std::uint64_t totalRead_ = 0;
    // Made on the first inflate and kept for the others of this open.
    struct InflaterDeleter {
        void operator()(libdeflate_decompressor* inflater) const;
    };
    std::unique_ptr<libdeflate_decompressor, InflaterDeleter> inflater_;
};

}  // namespace tarnleaf::core
