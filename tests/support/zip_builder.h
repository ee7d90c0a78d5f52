// Builds ZIP archives for tests, including ones that lie: any name, method, flag, CRC or size,
// ZIP64 records, broken local headers and bytes before the archive.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tarnleaf::testing {

// Raw deflate (no zlib header) of data.
std::string deflateRaw(std::string_view data, int level = 6);
std::uint32_t crc32Of(std::string_view data);

class ZipBuilder {
public:
    struct Entry {
        std::string name;
        std::string data;          // the uncompressed content
        std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else is written as stored bytes
        std::uint16_t flags = 0;
        std::optional<std::uint32_t> crc;               // central CRC; default: the real one
        std::optional<std::uint64_t> compressedSize;    // central claim; default: the real one
        std::optional<std::uint64_t> uncompressedSize;  // central claim; default: data.size()
        std::optional<std::string> payload;  // bytes written as the entry's data, as they are
        bool zip64 = false;                  // sizes and offset go in a ZIP64 extra field
        std::optional<std::uint64_t> localHeaderOffset;  // central claim; default: the real one
        bool brokenLocalSignature = false;
        std::string centralExtra;  // appended to the central record's extra field
    };

    Entry& add(std::string name, std::string data);        // deflated
    Entry& addStored(std::string name, std::string data);  // stored

    std::string prefix;  // bytes written before the first local header
    std::string comment;
    bool zip64EndRecord = false;                      // write a ZIP64 end record and locator
    std::optional<std::uint64_t> zip64CentralOffset;  // lie in the ZIP64 end record
    std::optional<std::uint16_t> entryCountOverride;  // lie in the end record

    std::string build() const;

private:
    std::deque<Entry> entries_;  // deque keeps returned references valid
};

}  // namespace tarnleaf::testing
