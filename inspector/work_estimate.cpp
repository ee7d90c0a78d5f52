#include "work_estimate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/detail/zip_format.h"

namespace tarnleaf::inspector {
namespace {

using namespace core::detail::zip;

// A directory larger than this is not read for a weight: the file weighs its size.
constexpr std::uint64_t kMaxDirectoryBytes = 16 << 20;

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return read16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return read32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// Reads exactly size bytes at offset; false on an error or a file that ends sooner.
bool readAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> declaredMarkupBytes(int fd, std::uint64_t fileBytes) {
    if (fileBytes < kEndRecordSize) return std::nullopt;
    const std::size_t tailBytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(fileBytes, kEndRecordSize + kMaxCommentSize));
    std::string tail;
    if (!readAt(fd, fileBytes - tailBytes, tailBytes, tail)) return std::nullopt;
    // The end record is the last one whose fixed part fits before the end of the file.
    std::size_t at = tailBytes - kEndRecordSize;
    while (le32(tail, at) != kEndSignature) {
        if (at == 0) return std::nullopt;
        --at;
    }
    const std::uint64_t directoryBytes = le32(tail, at + 12);
    const std::uint64_t directoryOffset = le32(tail, at + 16);
    if (directoryBytes > kMaxDirectoryBytes || directoryOffset > fileBytes ||
        directoryBytes > fileBytes - directoryOffset) {
        return std::nullopt;
    }
    std::string directory;
    if (!readAt(fd, directoryOffset, static_cast<std::size_t>(directoryBytes), directory)) {
        return std::nullopt;
    }
    if (directory.size() >= 4 && le32(directory, 0) != kCentralHeaderSignature) return std::nullopt;
    std::uint64_t total = 0;
    std::size_t p = 0;
    while (p + kCentralHeaderSize <= directory.size() &&
           le32(directory, p) == kCentralHeaderSignature) {
        const std::size_t nameBytes = le16(directory, p + 28);
        const std::size_t next =
            p + kCentralHeaderSize + nameBytes + le16(directory, p + 30) + le16(directory, p + 32);
        if (p + kCentralHeaderSize + nameBytes > directory.size()) break;
        const std::string_view name =
            std::string_view(directory).substr(p + kCentralHeaderSize, nameBytes);
        if (core::detail::endsWithIgnoreAsciiCase(name, ".xml") ||
            core::detail::endsWithIgnoreAsciiCase(name, ".rels")) {
            total += le32(directory, p + 24);  // a ZIP64 size counts as its 32-bit marker
        }
        p = next;
    }
    return total;
}

}  // namespace

std::uint64_t estimatedWork(const std::string& path, std::uint64_t fileBytes) {
    if (fileBytes < kLookInsideFromBytes) return fileBytes;
    // Never held up by a file that became a pipe since it was measured.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fileBytes;
    const std::optional<std::uint64_t> markup = declaredMarkupBytes(fd, fileBytes);
    ::close(fd);
    return markup.value_or(fileBytes);
}

}  // namespace tarnleaf::inspector
