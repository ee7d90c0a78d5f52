/*
 * Reads a ZIP archive held in memory: the end record leads to the central directory, whose records
 * become a list of entries and an index by lower-cased name. Opening has to succeed before lookups
 * and reads; the checks on names, duplicates, encryption and methods are a separate call that
 * opening does not make. Each read first tests the entry's claims against the limits and the
 * archive bounds, then copies or inflates into memory of the declared size and compares the
 * checksum. A flag per entry and a running total tie the reads together, so an entry counts once
 * towards the total limit however often it is read.
 */
#include "tarnleaf/core/zip_package.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/detail/zip_format.h"

namespace tarnleaf::core {
namespace {

using namespace detail::zip;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
// Bits 0 and 6 of the entry flags; either one alone marks the entry as encrypted.
constexpr std::uint16_t kEncryptionFlags = 0x41;

// True when [offset, offset + length) lies inside a buffer of size bytes.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // Subtracting avoids the wrap that offset + length could have. With offset 10, size 100 and a
    // length of 2^64 - 5 the sum would wrap to 5 and pass, whereas here the length is compared
    // with 90 and fails.
    return offset <= size && length <= size - offset;
}

bool corrupt(OpenError& error) {
    return error.record(errors::kCorruptZip, errors::kCorruptZipMessage);
}

// All fields are 64 bits wide so that the ZIP64 record can replace the 16- and 32-bit values of
// the ordinary end record.
struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// Finds the end record (searching back over a comment of up to 65535 bytes) and, when a ZIP64
// locator stands before it, the ZIP64 end record. Every claimed position is checked.
bool locateCentralDirectory(std::string_view bytes, CentralDirectory& cd) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < kEndRecordSize) return false;
    // The end record takes 22 bytes, so an archive of 100000 bytes is searched from offset 99978
    // down to 34443. A shorter archive is searched down to 0.
    const std::size_t lowest =
        size > kEndRecordSize + kMaxCommentSize ? size - kEndRecordSize - kMaxCommentSize : 0;
    std::size_t end = size - kEndRecordSize;
    for (;;) {
        if (read32(data + end) == kEndSignature) break;
        // Tested before the decrement because end is unsigned and would wrap below 0.
        if (end == lowest) return false;
        --end;
    }
    const unsigned char* record = data + end;
    const std::uint16_t diskNumber = read16(record + 4);
    const std::uint16_t centralDisk = read16(record + 6);
    const std::uint16_t entriesOnDisk = read16(record + 8);
    cd.entries = read16(record + 10);
    cd.size = read32(record + 12);
    cd.offset = read32(record + 16);
    // Archives split over several disks are refused. This runs before any ZIP64 record is read, so
    // the ordinary record has to pass as well.
    if (diskNumber != 0 || centralDisk != 0 || entriesOnDisk != cd.entries) return false;

    if (end >= kZip64LocatorSize && read32(record - kZip64LocatorSize) == kZip64LocatorSignature) {
        const unsigned char* locator = record - kZip64LocatorSize;
        const std::uint64_t zip64Offset = read64(locator + 8);
        // The ZIP64 record has to end before its locator begins, hence the bound is the locator's
        // position and not the archive size.
        if (!fits(zip64Offset, kZip64EndRecordSize, end - kZip64LocatorSize)) return false;
        const unsigned char* z = data + zip64Offset;
        if (read32(z) != kZip64EndSignature) return false;
        if (read32(z + 16) != 0 || read32(z + 20) != 0) return false;
        const std::uint64_t onDisk = read64(z + 24);
        cd.entries = read64(z + 32);
        cd.size = read64(z + 40);
        cd.offset = read64(z + 48);
        if (onDisk != cd.entries) return false;
    }
    if (!fits(cd.offset, cd.size, size)) return false;
    // Each record takes at least 46 bytes, so a directory of 1000 bytes cannot claim more than 21.
    // This bounds the loops over the count before anything is reserved, and dividing avoids an
    // overflowing product.
    if (cd.entries > cd.size / kCentralHeaderSize) return false;
    return true;
}

// Applies the ZIP64 extended-information field for each 32-bit value that is saturated.
bool applyZip64Extra(const unsigned char* extra, std::size_t length, ZipEntry& entry,
                     bool needUncompressed, bool needCompressed, bool needOffset) {
    // With no saturated value the extra data is not looked at, so damage in it does not fail the
    // entry.
    if (!needUncompressed && !needCompressed && !needOffset) return true;
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint16_t id = read16(extra + pos);
        const std::uint16_t fieldSize = read16(extra + pos + 2);
        pos += 4;
        if (fieldSize > length - pos) return false;
        if (id == kZip64ExtraId) {
            const unsigned char* field = extra + pos;
            std::size_t at = 0;
            // The field holds only the saturated values, packed in a fixed order: uncompressed
            // size, compressed size, offset. With just the last two saturated, the compressed size
            // is at 0 and the offset at 8, so the order of the calls below matters.
            auto take = [&](std::uint64_t& target) {
                if (at + 8 > fieldSize) return false;
                target = read64(field + at);
                at += 8;
                return true;
            };
            if (needUncompressed && !take(entry.uncompressedSize)) return false;
            if (needCompressed && !take(entry.compressedSize)) return false;
            if (needOffset && !take(entry.localHeaderOffset)) return false;
            return true;
        }
        pos += fieldSize;
    }
    // A saturated value without a ZIP64 field to replace it is damage, not a literal size or
    // offset.
    return false;
}

// Parses one central record at pos; on success advances pos past it.
bool parseCentralRecord(std::string_view bytes, std::uint64_t& pos, std::uint64_t cdEnd,
                        ZipEntry& entry) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The fixed part must fit before the three lengths are read from it; the full record is then
    // checked again with them. cdEnd must already lie inside the buffer.
    if (!fits(pos, kCentralHeaderSize, cdEnd)) return false;
    const unsigned char* p = data + pos;
    if (read32(p) != kCentralHeaderSignature) return false;
    const std::uint16_t nameLength = read16(p + 28);
    const std::uint16_t extraLength = read16(p + 30);
    const std::uint16_t commentLength = read16(p + 32);
    const std::uint64_t total =
        std::uint64_t{kCentralHeaderSize} + nameLength + extraLength + commentLength;
    if (!fits(pos, total, cdEnd)) return false;
    // A name of length 0 is a damaged record.
    if (nameLength == 0) return false;

    entry.flags = read16(p + 8);
    entry.method = read16(p + 10);
    entry.crc32 = read32(p + 16);
    const std::uint32_t compressed32 = read32(p + 20);
    const std::uint32_t uncompressed32 = read32(p + 24);
    const std::uint32_t offset32 = read32(p + 42);
    // The 32-bit values go in first because the ZIP64 step overwrites only those that are
    // saturated.
    entry.compressedSize = compressed32;
    entry.uncompressedSize = uncompressed32;
    entry.localHeaderOffset = offset32;
    if (!applyZip64Extra(p + kCentralHeaderSize + nameLength, extraLength, entry,
                         uncompressed32 == 0xFFFFFFFFu, compressed32 == 0xFFFFFFFFu,
                         offset32 == 0xFFFFFFFFu)) {
        return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameLength);
    entry.encrypted = (entry.flags & kEncryptionFlags) != 0;
    entry.directory = entry.name.back() == '/';
    // The name is taken by its stored length, so an embedded NUL survives in it and can be flagged
    // for the later name check.
    entry.hasNul = entry.name.find('\0') != std::string::npos;
    // Entry data must at least start inside the archive.
    if (!fits(entry.localHeaderOffset, kLocalHeaderSize, bytes.size())) return false;
    pos += total;
    return true;
}

}  // namespace

// Fills entries_ and index_ without clearing them, so it expects a package that has not been
// opened yet.
bool ZipPackage::open(OpenError& error) {
    CentralDirectory cd;
    if (!locateCentralDirectory(bytes_, cd)) return corrupt(error);
    // Cannot overflow: the directory was found to lie inside the buffer.
    const std::uint64_t cdEnd = cd.offset + cd.size;

    // Every record is checked before the count is judged, as a damaged directory is reported as
    // damage whatever its size; nothing is stored until the count is known to be within limits.
    ZipEntry scratch;
    std::uint64_t pos = cd.offset;
    for (std::uint64_t i = 0; i < cd.entries; ++i) {
        if (!parseCentralRecord(bytes_, pos, cdEnd, scratch)) return corrupt(error);
    }
    if (cd.entries > limits_.maxEntries) {
        return error.record(errors::kTooManyEntries, errors::tooManyEntriesMessage(limits_));
    }

    entries_.reserve(cd.entries);
    index_.reserve(cd.entries);
    pos = cd.offset;
    for (std::uint64_t i = 0; i < cd.entries; ++i) {
        ZipEntry entry;
        if (!parseCentralRecord(bytes_, pos, cdEnd, entry)) return corrupt(error);
        // The index is the position in entries_ and also in readFlags_, so entries must not be
        // reordered or removed afterwards.
        entry.index = static_cast<std::uint32_t>(i);
        entry.key = detail::asciiLowered(entry.name);
        // An existing key is left alone, so of several entries with the same lower-cased name
        // lookups find the first; validateEntries reports the duplicates.
        index_.try_emplace(entry.key, entry.index);
        entries_.push_back(std::move(entry));
    }
    readFlags_.assign(entries_.size(), false);
    totalRead_ = 0;
    return true;
}

// ASCII case is ignored, so "Word/A.XML" finds "word/a.xml". The pointer refers into entries_ and
// is null when no entry matches.
const ZipEntry* ZipPackage::findEntry(std::string_view name) const {
    const auto found = index_.find(detail::asciiLowered(name));
    return found == index_.end() ? nullptr : &entries_[found->second];
}

namespace {

// Each segment between slashes is judged by itself: "a/../b" and "a/c:x" are refused, while "a..b"
// and "1:x" pass.
bool isUnsafeName(std::string_view name, bool hasNul) {
    if (hasNul || name.empty() || name.size() > 512) return true;
    if (name.front() == '/') return true;
    if (name.find('\\') != std::string_view::npos) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view segment = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "..") return true;
        if (segment.size() >= 2 && segment[1] == ':') {
            const char first = segment[0];
            if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) return true;
        }
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

// Stops at the first entry that fails. Within an entry the order of the tests decides which error
// is reported.
bool ZipPackage::validateEntries(OpenError& error) const {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries_.size());
    for (const ZipEntry& entry : entries_) {
        if (isUnsafeName(entry.name, entry.hasNul)) {
            return error.record(errors::kUnsafeEntryName, errors::kUnsafeEntryNameMessage);
        }
        // Keys are compared, so "A.xml" and "a.xml" count as duplicates. The views stay valid
        // because entries_ does not change here.
        if (!seen.insert(entry.key).second) {
            return error.record(errors::kDuplicateEntry, errors::kDuplicateEntryMessage);
        }
        if (entry.encrypted) {
            return error.record(errors::kEncryptedEntry, errors::kEncryptedEntryMessage);
        }
        // Directories may carry another method here, though reading one would still be refused for
        // it.
        if (!entry.directory && entry.method != 0 && entry.method != 8) {
            return error.record(errors::kCorruptZip, errors::kUnsupportedMethodMessage);
        }
    }
    return true;
}

void ZipPackage::InflaterDeleter::operator()(libdeflate_decompressor* inflater) const {
    libdeflate_free_decompressor(inflater);
}

// Makes every check that needs no decompression and returns where the entry's data starts inside
// bytes_, or null with error filled in. It changes no counters, so it can be repeated freely.
const char* ZipPackage::checkedData(const ZipEntry& entry, std::uint64_t totalSoFar,
                                    OpenError& error) const {
    // Turns the bool that recording an error returns into the null pointer this function needs.
    const auto fail = [](bool) -> const char* { return nullptr; };
    if (entry.encrypted) {
        return fail(error.record(errors::kEncryptedEntry, errors::kEncryptedEntryMessage));
    }
    if (entry.method != 0 && entry.method != 8) {
        return fail(error.record(errors::kCorruptZip, errors::kUnsupportedMethodMessage));
    }
    if (entry.uncompressedSize > limits_.maxPartBytes) {
        return fail(error.record(errors::kPartTooLarge, errors::partTooLargeMessage(limits_)));
    }
    if (entry.uncompressedSize > 1048576) {
        // Applied only above 1048576 bytes. The test means size > compressed * ratio without a
        // product that could overflow: at ratio 100 and 20000 compressed bytes, 2000000 passes
        // (19999) and 2000001 fails (20000). A limit of 0 counts as 1 to avoid dividing by zero.
        const std::uint64_t ratio =
            limits_.maxCompressionRatio == 0 ? 1 : limits_.maxCompressionRatio;
        if (entry.compressedSize == 0 ||
            (entry.uncompressedSize - 1) / ratio >= entry.compressedSize) {
            return fail(error.record(errors::kCompressionRatio, errors::kCompressionRatioMessage));
        }
    }
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
        return fail(corrupt(error));
    }
    if (entry.compressedSize == 0 && entry.uncompressedSize != 0) return fail(corrupt(error));
    // Entries already read are not charged again. The first comparison keeps the subtraction from
    // wrapping; with a limit of 100 and 90 used, a size of 11 fails because only 10 remain.
    if (!readFlags_[entry.index] && (totalSoFar > limits_.maxTotalBytes ||
                                     limits_.maxTotalBytes - totalSoFar < entry.uncompressedSize)) {
        return fail(error.record(errors::kPartTooLarge, errors::totalTooLargeMessage(limits_)));
    }

    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint64_t size = bytes_.size();
    if (!fits(entry.localHeaderOffset, kLocalHeaderSize, size)) return fail(corrupt(error));
    const unsigned char* header = data + entry.localHeaderOffset;
    if (read32(header) != kLocalHeaderSignature) return fail(corrupt(error));
    // The local header has its own name and extra lengths, which may differ from the central
    // record's, so the data start must be computed from these.
    const std::uint64_t dataStart =
        entry.localHeaderOffset + kLocalHeaderSize + read16(header + 26) + read16(header + 28);
    if (!fits(dataStart, entry.compressedSize, size)) return fail(corrupt(error));
    return bytes_.data() + dataStart;
}

// The caller supplies the running total, so several parts can be judged together before any is
// read.
bool ZipPackage::checkPart(const ZipEntry& entry, std::uint64_t totalSoFar,
                           OpenError& error) const {
    return checkedData(entry, totalSoFar, error) != nullptr;
}

bool ZipPackage::readPart(const ZipEntry& entry, ByteBuffer& out, OpenError& error) {
    // Room is made only after the claims passed; it is not cleared, the inflater fills it all.
    out.clear();
    if (!checkPart(entry, totalRead_, error)) return false;
    out.resizeUninitialized(entry.uncompressedSize);
    // The claims are checked a second time inside, as that function can also be called directly.
    // On failure the buffer is cleared so that partial data does not reach the caller.
    if (readPartInto(entry, out.data(), error)) return true;
    out.clear();
    return false;
}

bool ZipPackage::readPart(const ZipEntry& entry, std::string& out, OpenError& error) {
    out.clear();
    if (!checkPart(entry, totalRead_, error)) return false;
    out.resize(entry.uncompressedSize);
    if (readPartInto(entry, out.data(), error)) return true;
    out.clear();
    return false;
}

// The caller must provide room for entry.uncompressedSize bytes. After a failure out may hold
// partial or mismatched data.
bool ZipPackage::readPartInto(const ZipEntry& entry, char* out, OpenError& error) {
    const char* input = checkedData(entry, totalRead_, error);
    if (input == nullptr) return false;
    const bool firstRead = !readFlags_[entry.index];

    // Declared sizes come from the archive and may lie; the inflater gets exactly this much room
    // so a lying stream fails instead of growing the buffer.
    const std::size_t size = entry.uncompressedSize;
    if (entry.method == 0) {
        if (size != 0) std::memcpy(out, input, size);
    } else {
        // Created at the first compressed read and kept for later ones.
        if (!inflater_) {
            inflater_.reset(libdeflate_alloc_decompressor());
            if (!inflater_) throw std::bad_alloc();
        }
        std::size_t produced = 0;
        const libdeflate_result status = libdeflate_deflate_decompress(
            inflater_.get(), input, entry.compressedSize, out, size, &produced);
        // The stream holds more than its declared size, which is reported as too large and not as
        // corruption.
        if (status == LIBDEFLATE_INSUFFICIENT_SPACE) {
            return error.record(errors::kPartTooLarge, errors::partTooLargeMessage(limits_));
        }
        // Because produced is requested, libdeflate reports success for a stream that ends early,
        // so the length has to be compared here.
        if (status != LIBDEFLATE_SUCCESS || produced != size) return corrupt(error);
    }
    if (libdeflate_crc32(0, out, size) != entry.crc32) return corrupt(error);
    // Charged only after the checksum matched, so a failed read leaves the total and the flag as
    // they were.
    if (firstRead) {
        readFlags_[entry.index] = true;
        totalRead_ += entry.uncompressedSize;
    }
    return true;
}

}  // namespace tarnleaf::core
