/*
 * Fills a zeroed byte image with the header, FAT and directory fields of a compound file. The
 * setters turn sector and slot numbers into byte offsets and write little-endian values in place,
 * so targets must lie inside the image.
 */
#include "ole_builder.h"

namespace tarnleaf::testing {

OleImage::OleImage(unsigned sectorShift, std::uint32_t sectorCount)
    : sectorSize_(1u << sectorShift) {
    // The header takes one sector's space: shift 9 with 2 sectors gives 512 * 3 = 1536 bytes.
    bytes.assign(std::uint64_t{sectorSize_} * (sectorCount + 1), '\0');
    bytes.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(26, 3);
    put16(28, 0xFFFE);
    put16(30, static_cast<std::uint16_t>(sectorShift));
    put16(32, 6);
    setFirstDirectorySector(kEndOfChain);
    setFirstDifatSector(kEndOfChain);
    // Left at zero, a slot would name sector 0 as a FAT sector.
    for (std::uint32_t i = 0; i < 109; ++i)
        setHeaderDifat(i, kFree);
}

void OleImage::put32(std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void OleImage::put16(std::uint64_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void OleImage::setDirectoryEntry(std::uint32_t sector, std::uint32_t slot, std::u16string_view name,
                                 std::uint8_t type, int nameBytes) {
    const std::uint64_t base = sectorOffset(sector) + 128ull * slot;
    // The name field holds 32 units; more would run into the length at offset 64.
    for (std::size_t i = 0; i < name.size() && i < 32; ++i)
        put16(base + 2 * i, name[i]);
    // "Root Entry" has 10 units, so 22 bytes with its terminator.
    const int length = nameBytes >= 0 ? nameBytes : static_cast<int>(2 * (name.size() + 1));
    put16(base + 64, static_cast<std::uint16_t>(length));
    bytes[base + 66] = static_cast<char>(type);
}

OleImage OleImage::simple(std::u16string_view streamName, unsigned sectorShift) {
    OleImage image(sectorShift, 2);
    image.setHeaderDifat(0, 0);
    // Sector 0 holds the FAT and marks itself as such.
    image.setFat(0, 0, kFatSector);
    image.setFat(0, 1, kEndOfChain);
    image.setFirstDirectorySector(1);
    image.setDirectoryEntry(1, 0, u"Root Entry", 5);
    if (!streamName.empty()) image.setDirectoryEntry(1, 1, streamName);
    return image;
}

}  // namespace tarnleaf::testing
