/*
 * Writes a ZIP archive into one string: the prefix, each entry's local header and bytes, the
 * central directory, an optional ZIP64 record with its locator, and the end record. Entries are
 * collected first through add and addStored, whose returned references let a test change fields
 * until build runs. The central directory grows in its own string during the same loop, since it
 * must follow the last entry yet needs each entry's offset.
 */
#include "zip_builder.h"

#include <libdeflate.h>

#include <memory>
#include <vector>

namespace tarnleaf::testing {
namespace {

// ZIP fields are little-endian: 0x0102 goes out as 02 01. Higher bits are dropped, so an oversized
// value wraps instead of failing.
void put16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, v & 0xFFFFFFFFu);
    put32(out, v >> 32);
}

}  // namespace

std::string deflateRaw(std::string_view data, int level) {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    // Room for the worst case, as libdeflate returns 0 when the output does not fit; the string is
    // then cut to the bytes written.
    std::string out(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
    const std::size_t n =
        libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

std::uint32_t crc32Of(std::string_view data) {
    return libdeflate_crc32(0, data.data(), data.size());
}

ZipBuilder::Entry& ZipBuilder::add(std::string name, std::string data) {
    Entry& e = entries_.emplace_back();
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = 8;
    return e;
}

ZipBuilder::Entry& ZipBuilder::addStored(std::string name, std::string data) {
    Entry& e = add(std::move(name), std::move(data));
    e.method = 0;
    return e;
}

std::string ZipBuilder::build() const {
    std::string out = prefix;
    std::string central;
    for (const Entry& e : entries_) {
        // An explicit payload changes only the compressed size: with data "hello" and payload
        // "abc" the sizes default to 3 and 5, and the CRC is still that of "hello".
        const std::string payload =
            e.payload ? *e.payload : (e.method == 8 ? deflateRaw(e.data) : e.data);
        // Counted from the start of the string, so the prefix is included.
        const std::uint64_t offset = out.size();
        const std::uint32_t crc = e.crc ? *e.crc : crc32Of(e.data);
        const std::uint64_t csize = e.compressedSize ? *e.compressedSize : payload.size();
        const std::uint64_t usize = e.uncompressedSize ? *e.uncompressedSize : e.data.size();
        const std::uint64_t claimedOffset = e.localHeaderOffset ? *e.localHeaderOffset : offset;

        put32(out, e.brokenLocalSignature ? 0x04034b51u : 0x04034b50u);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        // CRC and size overrides reach this header as well as the central one; the claimed offset
        // has no field here.
        put32(out, crc);
        put32(out, e.zip64 ? 0xFFFFFFFFu : csize);
        put32(out, e.zip64 ? 0xFFFFFFFFu : usize);
        put16(out, e.name.size());
        put16(out, 0);
        out += e.name;
        out += payload;

        std::string extra;
        if (e.zip64) {
            put16(extra, 0x0001);
            // Three 8-byte values make the 24. All ones in the central record's 32-bit fields send
            // a reader to them.
            put16(extra, 24);
            put64(extra, usize);
            put64(extra, csize);
            put64(extra, claimedOffset);
        }
        extra += e.centralExtra;
        put32(central, 0x02014b50u);
        put16(central, 45);
        put16(central, e.zip64 ? 45 : 20);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, e.zip64 ? 0xFFFFFFFFu : csize);
        put32(central, e.zip64 ? 0xFFFFFFFFu : usize);
        put16(central, e.name.size());
        put16(central, extra.size());
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, e.zip64 ? 0xFFFFFFFFu : claimedOffset);
        central += e.name;
        central += extra;
    }
    const std::uint64_t centralOffset = out.size();
    out += central;
    const std::uint64_t count = entryCountOverride ? *entryCountOverride : entries_.size();
    if (zip64EndRecord) {
        const std::uint64_t recordOffset = out.size();
        put32(out, 0x06064b50u);
        // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, central.size());
        put64(out, zip64CentralOffset ? *zip64CentralOffset : centralOffset);
        put32(out, 0x07064b50u);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    // With a ZIP64 record these fields hold all ones, so a count override then shows only in that
    // record.
    put16(out, zip64EndRecord ? 0xFFFF : count);
    put16(out, zip64EndRecord ? 0xFFFF : count);
    put32(out, zip64EndRecord ? 0xFFFFFFFFu : central.size());
    put32(out, zip64EndRecord ? 0xFFFFFFFFu : centralOffset);
    put16(out, comment.size());
    out += comment;
    return out;
}

}  // namespace tarnleaf::testing
