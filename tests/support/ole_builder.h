// Builds OLE compound-file images sector by sector, so tests can lay out directory chains, FAT
// sectors and DIFAT chains, including broken ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnleaf::testing {

class OleImage {
public:
    static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
    static constexpr std::uint32_t kFatSector = 0xFFFFFFFDu;

    // A header plus sectorCount zeroed sectors; the header DIFAT array is all free.
    OleImage(unsigned sectorShift, std::uint32_t sectorCount);

    std::uint32_t sectorSize() const { return sectorSize_; }
    void put32(std::uint64_t offset, std::uint32_t value);
    void put16(std::uint64_t offset, std::uint16_t value);
    std::uint64_t sectorOffset(std::uint32_t sector) const {
        return std::uint64_t{sectorSize_} * (sector + 1);
    }

    void setFirstDirectorySector(std::uint32_t sector) { put32(48, sector); }
    void setFirstDifatSector(std::uint32_t sector) { put32(68, sector); }
    void setHeaderDifat(std::uint32_t index, std::uint32_t fatSector) {
        put32(76 + 4 * index, fatSector);
    }
    // Writes entry `index` of the FAT held in sector fatSector.
    void setFat(std::uint32_t fatSector, std::uint32_t index, std::uint32_t value) {
        put32(sectorOffset(fatSector) + 4ull * index, value);
    }
    // A directory entry in slot 0..(sectorSize/128 - 1) of a sector. nameBytes overrides the
    // stored name length (which normally counts the terminating unit).
    void setDirectoryEntry(std::uint32_t sector, std::uint32_t slot, std::u16string_view name,
                           std::uint8_t type = 2, int nameBytes = -1);

    // The common layout: sector 0 is the only FAT sector, sector 1 the only directory sector,
    // holding the root entry and one stream per name.
    static OleImage simple(std::u16string_view streamName, unsigned sectorShift = 9);

    std::string bytes;

private:
    std::uint32_t sectorSize_;
};

}  // namespace tarnleaf::testing
