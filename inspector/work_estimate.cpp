#include "work_estimate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tarnleaf::inspector {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::size_t kCentralHeaderBytes = 46;
// A directory larger than this is not read for a weight: the file weighs its size.
constexpr std::uint64_t kMaxDirectoryBytes = 16 << 20;

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) |
           static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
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

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view end = name.substr(name.size() - suffix.size());
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::optional<std::uint64_t> declaredMarkupBytes(int fd, std::uint64_t fileBytes) {
    if (fileBytes < kEndRecordBytes) return std::nullopt;
    const std::size_t tailBytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(fileBytes, kEndRecordBytes + kMaxCommentBytes));
    std::string tail;
    if (!readAt(fd, fileBytes - tailBytes, tailBytes, tail)) return std::nullopt;
    // The end record is the last one whose fixed part fits before the end of the file.
    std::size_t at = tailBytes - kEndRecordBytes;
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
    if (directory.size() >= 4 && le32(directory, 0) != kCentralSignature) return std::nullopt;
    std::uint64_t total = 0;
    std::size_t p = 0;
    while (p + kCentralHeaderBytes <= directory.size() && le32(directory, p) == kCentralSignature) {
        const std::size_t nameBytes = le16(directory, p + 28);
        const std::size_t next =
            p + kCentralHeaderBytes + nameBytes + le16(directory, p + 30) + le16(directory, p + 32);
        if (p + kCentralHeaderBytes + nameBytes > directory.size()) break;
        const std::string_view name =
            std::string_view(directory).substr(p + kCentralHeaderBytes, nameBytes);
        if (endsWithIgnoringCase(name, ".xml") || endsWithIgnoringCase(name, ".rels")) {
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
