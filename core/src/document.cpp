/*
 * Opens a document from memory or from a file, works out its kind from the leading bytes, and for
 * Word packages runs the sanitizing build. Both entry points end in the same borrowed-bytes path,
 * which picks a branch by signature, collects failures in one error object and lets a final step
 * turn that into the result. OLE compound files are told apart by walking their directory chain
 * with each offset checked against the buffer. A separate path check decides by extension alone,
 * without touching the file.
 */
#include "tarnleaf/core/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "tarnleaf/core/byte_buffer.h"
#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/package_writer.h"
#include "tarnleaf/core/sanitize_context.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {
namespace {

bool startsWith(std::string_view bytes, std::string_view signature) {
    return bytes.size() >= signature.size() && bytes.substr(0, signature.size()) == signature;
}

constexpr std::string_view kZipLocalSignature{"PK\x03\x04", 4};
// An archive with no entries starts directly with its end-of-central-directory record, so it also
// has to reach the zip branch.
constexpr std::string_view kZipEmptySignature{"PK\x05\x06", 4};
constexpr std::string_view kOleSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kRtfSignature = "{\\rtf";

// Sole owner of an open descriptor. Copying is disabled because two owners would close the same
// number twice, and the second close could hit a descriptor reused elsewhere.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

private:
    int fd_;
};

// Used for failures outside the parsing path, which bypass finish. sourceBytes stays 0 when the
// caller has no size to report.
OpenResult readFailed(std::string_view message, std::uint64_t sourceBytes = 0) {
    OpenResult result;
    result.errorCode = errors::kReadFailed;
    result.errorMessage = message;
    result.sourceBytes = sourceBytes;
    return result;
}

// Clears everything a failed open must not carry; kind and sourceBytes stay.
void finish(OpenResult& result, const OpenError& error) {
    if (error.failed()) {
        result.ok = false;
        result.errorCode = error.code();
        result.errorMessage = error.message();
        result.package.clear();
        result.features.clear();
        result.outline.clear();
        result.title.clear();
        result.creator.clear();
        result.rightToLeft = false;
        result.equations = 0;
    } else {
        result.ok = true;
    }
}

void openZipBranch(std::string_view bytes, const OpenLimits& limits, OpenResult& result,
                   OpenError& error) {
    ZipPackage package(bytes, limits);
    if (!package.open(error)) return;
    ContentTypeMap contentTypes;
    const DocumentKind detected = detectZipKind(package, contentTypes, error);
    if (error.failed()) return;
    // Stored before the checks below, so a package that fails later still reports which kind it
    // was.
    result.kind = detected;
    if (detected == DocumentKind::NotADocument) {
        error.record(errors::kMissingMainPart, errors::kMissingMainPartMessage);
        return;
    }
    if (!isWordPackageKind(detected)) return;  // odt: recognised, nothing more to do
    if (!package.validateEntries(error)) return;
    // The return value is dropped because openBytes decides success from error alone, through
    // finish.
    SanitizeContext context(package, contentTypes, limits, result, error);
    (void)buildSanitizedPackage(context);
}

OpenResult openBytes(std::string_view bytes, const OpenLimits& limits) {
    OpenResult result;
    OpenError error;
    result.sourceBytes = bytes.size();
    // Size comes first, so oversized input is refused before any signature is looked at. A buffer
    // of exactly maxFileBytes still passes.
    if (bytes.size() > limits.maxFileBytes) {
        error.record(errors::kTooLarge, errors::tooLargeMessage(limits));
    } else if (startsWith(bytes, kZipLocalSignature) || startsWith(bytes, kZipEmptySignature)) {
        openZipBranch(bytes, limits, result, error);
    } else {
        if (startsWith(bytes, kOleSignature)) {
            result.kind = classifyCompoundFile(bytes);
        } else if (startsWith(bytes, kRtfSignature)) {
            result.kind = DocumentKind::Rtf;
        }
        // A recognised compound file or RTF records no error, so finish marks the result ok and
        // the caller tells it apart by kind. Only unrecognised bytes become a not-a-zip failure.
        if (result.kind == DocumentKind::NotADocument) {
            error.record(errors::kNotAZip, errors::kNotAZipMessage);
        }
    }
    finish(result, error);
    return result;
}

// openDocumentBytes over a buffer the open borrows: out of memory becomes "read-failed".
OpenResult openBorrowedBytes(std::string_view bytes, const OpenLimits& limits) {
    try {
        return openBytes(bytes, limits);
    } catch (const std::bad_alloc&) {
        return readFailed(errors::kOutOfMemoryMessage, bytes.size());
    }
}

}  // namespace

// The by-value parameter owns the bytes until this call returns, which keeps the borrowed view
// valid for the whole open.
OpenResult openDocumentBytes(std::string bytes, const OpenLimits& limits) {
    return openBorrowedBytes(bytes, limits);
}

OpenResult openDocumentFile(const std::filesystem::path& path, const OpenLimits& limits) {
    // Not cleared before the read fills it: the file's bytes are the only ones written there.
    ByteBuffer bytes;
    std::size_t got = 0;
    try {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return readFailed(errors::kFileNotFoundMessage);
        if (S_ISDIR(status.st_mode)) return readFailed(errors::kFolderMessage);
        // Settled before opening, since opening a FIFO for reading can block until a writer
        // appears.
        if (!S_ISREG(status.st_mode)) return readFailed(errors::kNotRegularMessage);
        // A negative size would turn into a huge unsigned number in the cast below.
        if (status.st_size < 0) return readFailed(errors::kCannotMeasureMessage);
        const auto size = static_cast<std::uint64_t>(status.st_size);
        // Refused before the buffer is allocated; the measured size is still reported in
        // sourceBytes.
        if (size > limits.maxFileBytes) {
            OpenResult result;
            result.errorCode = errors::kTooLarge;
            result.errorMessage = errors::tooLargeMessage(limits);
            result.sourceBytes = size;
            return result;
        }
        // Read-only, no lock: other programs may keep the file open for reading and writing.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return readFailed(errors::kCannotReadMessage);
        // Closed on every path, including a buffer that cannot be allocated.
        const FileDescriptor file(fd);
        bytes.resizeUninitialized(size);
        // One request for the whole size; a file that shrank since it was measured yields its
        // shorter content. Short reads from the kernel are continued, not treated as the end.
        bool failed = false;
        // Reading stops at the measured size, so bytes appended to the file after stat are not
        // picked up.
        while (got < size) {
            const ssize_t n = ::read(fd, bytes.data() + got, size - got);
            if (n < 0) {
                // A signal interrupted the call before any data arrived; the same range is
                // requested again.
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (failed && got == 0 && size != 0) return readFailed(errors::kReadIncompleteMessage);
    } catch (const std::bad_alloc&) {
        return readFailed(errors::kOutOfMemoryMessage);
    }
    // Only the got bytes actually read are passed on, because the rest of the buffer was never
    // initialized.
    return openBorrowedBytes(bytes.view().substr(0, got), limits);
}

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
// Values above this are markers in the allocation table, not sector numbers, and must not be
// turned into offsets.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFAu;

// Builds the value byte by byte, so neither alignment nor host byte order matters: 01 02 00 00
// gives 513. The caller must have checked that four bytes exist at offset.
std::uint32_t le32(std::string_view bytes, std::uint64_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Compares by subtraction so that offset + length cannot overflow. Offset 510 with length 4 in 512
// bytes fails, as only 2 bytes remain.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

// Follows the directory chain and looks for telltale stream names. Encryption names outrank
// WordDocument, and a damaged file with neither is reported as LegacyDoc; NotADocument needs a
// chain that was read to its end.
DocumentKind classifyCompoundFile(std::string_view bytes) {
    const std::uint64_t byteCount = bytes.size();
    // The fixed header reads below, including the 109 table slots that end at 76 + 109 * 4 = 512,
    // rely on this minimum.
    if (byteCount < 512) return DocumentKind::LegacyDoc;
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned shift = header[30] | (header[31] << 8);
    if (shift != 9 && shift != 12) return DocumentKind::LegacyDoc;
    const std::uint64_t sectorSize = std::uint64_t{1} << shift;
    // Sectors after the header, counting a partial last one: 1537 bytes with 512-byte sectors give
    // 1536 / 512 = 3. That last sector may be cut short, so offsets are still checked with inside.
    const std::uint64_t sectorCount = sectorSize < byteCount ? (byteCount - 1) / sectorSize : 0;
    const std::uint64_t perFatSector = sectorSize / 4;
    // Sector 0 starts one sector size into the file, after the header.
    auto sectorOffset = [&](std::uint64_t sector) { return sectorSize * (sector + 1); };

    bool encryption = false;
    bool wordDocument = false;
    bool intact = true;

    // The FAT entry of sector a, through the header DIFAT or the DIFAT chain; false when broken.
    auto nextSector = [&](std::uint64_t a, std::uint32_t& next) {
        // With 512-byte sectors a FAT sector holds 128 entries, so sector 300 is entry 44 of FAT
        // sector number 2.
        const std::uint64_t fatIndex = a / perFatSector;
        std::uint32_t fatSector = 0;
        if (fatIndex < 109) {
            fatSector = le32(bytes, 76 + fatIndex * 4);
        } else {
            std::uint64_t remaining = fatIndex - 109;
            std::uint32_t difat = le32(bytes, 68);
            // The last slot of a DIFAT sector links to the next one, leaving 127 usable slots at
            // 512 bytes. A fatIndex of 240 leaves 131, skips one DIFAT sector and lands on slot 4
            // of the second.
            const std::uint64_t perDifat = perFatSector - 1;
            std::uint64_t visited = 0;
            for (;;) {
                if (difat > kMaxRegularSector || difat >= sectorCount) return false;
                // More steps than there are sectors means the chain loops.
                if (++visited > sectorCount) return false;
                const std::uint64_t base = sectorOffset(difat);
                if (remaining < perDifat) {
                    const std::uint64_t at = base + remaining * 4;
                    if (!inside(at, 4, byteCount)) return false;
                    fatSector = le32(bytes, at);
                    break;
                }
                const std::uint64_t at = base + perDifat * 4;
                if (!inside(at, 4, byteCount)) return false;
                difat = le32(bytes, at);
                remaining -= perDifat;
            }
        }
        if (fatSector > kMaxRegularSector || fatSector >= sectorCount) return false;
        const std::uint64_t at =
            sectorSize * (std::uint64_t{fatSector} + 1) + (a % perFatSector) * 4;
        if (!inside(at, 4, byteCount)) return false;
        next = le32(bytes, at);
        return true;
    };

    std::uint32_t sector = le32(bytes, 48);
    std::uint64_t visited = 0;
    while (sector != kEndOfChain) {
        // Bounds the walk against loops and demands the whole sector in the buffer, which is what
        // allows the entry reads below to go unchecked.
        if (sector > kMaxRegularSector || sector >= sectorCount || ++visited > sectorCount ||
            !inside(sectorOffset(sector), sectorSize, byteCount)) {
            intact = false;
            break;
        }
        const std::uint64_t base = sectorOffset(sector);
        for (std::uint64_t e = 0; e < sectorSize / 128; ++e) {
            const std::uint64_t entry = base + e * 128;
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + entry);
            const unsigned nameBytes = p[64] | (p[65] << 8);
            // Skips unused entries and impossible name lengths; the name field holds at most 64
            // bytes.
            if (p[66] == 0 || nameBytes < 2 || nameBytes > 64) continue;
            // The length counts the terminating unit, which is not part of the name.
            std::string name;
            const unsigned units = nameBytes / 2;
            // A stored length of 26 bytes is 13 units, and dropping the terminator leaves the 12
            // letters of WordDocument.
            for (unsigned k = 0; k + 1 < units; ++k) {
                const unsigned unit = p[2 * k] | (p[2 * k + 1] << 8);
                if (unit == 0) break;
                // Non-ASCII units become a question mark, which occurs in none of the names
                // compared, so they cannot cause a false match.
                name += unit < 128 ? static_cast<char>(unit) : '?';
            }
            if (detail::equalsIgnoreAsciiCase(name, "EncryptionInfo") ||
                detail::equalsIgnoreAsciiCase(name, "EncryptedPackage")) {
                encryption = true;
            } else if (detail::equalsIgnoreAsciiCase(name, "WordDocument")) {
                wordDocument = true;
            }
        }
        std::uint32_t next = 0;
        // Names found before a break still count; intact matters only when no telltale name was
        // seen.
        if (!nextSector(sector, next)) {
            intact = false;
            break;
        }
        if (next != kEndOfChain && next > kMaxRegularSector) {
            intact = false;
            break;
        }
        sector = next;
    }
    if (encryption) return DocumentKind::EncryptedOoxml;
    if (wordDocument) return DocumentKind::LegacyDoc;
    return intact ? DocumentKind::NotADocument : DocumentKind::LegacyDoc;
}

bool isSupportedDocumentPath(std::string_view path) {
    // The last element: after the last separator. On this platform ":" is an ordinary character,
    // so there is no stream suffix to strip.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view element =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (element == "..") return false;
    const std::size_t dot = element.rfind('.');
    // A leading dot alone marks a hidden file, so ".docx" has no extension. A path ending in a
    // separator has an empty last element and is refused here too.
    if (dot == std::string_view::npos || dot == 0) return false;
    // The dot stays in the extension: "Report.DOCX" is compared as ".docx".
    const std::string extension = detail::asciiLowered(element.substr(dot));
    for (std::string_view supported : kSupportedDocumentExtensions) {
        if (extension == supported) return true;
    }
    return false;
}

bool isSupportedDocumentPath(const std::filesystem::path& path) {
    // The explicit string_view picks the other overload; a plain std::string would convert to
    // either parameter type and be ambiguous.
    return isSupportedDocumentPath(std::string_view(path.native()));
}

}  // namespace tarnleaf::core
