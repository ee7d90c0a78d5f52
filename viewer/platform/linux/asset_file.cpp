#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/web_resource.h"

namespace tarnleaf::viewer {

namespace {

// `base` is a leading sequence of whole elements of `full`.
bool ContainsPath(const std::filesystem::path& base, const std::filesystem::path& full) {
    auto fullIt = full.begin();
    for (auto baseIt = base.begin(); baseIt != base.end(); ++baseIt, ++fullIt) {
        if (baseIt->empty()) continue;  // a trailing separator
        if (fullIt == full.end() || *fullIt != *baseIt) return false;
    }
    return true;
}

}  // namespace

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

AssetFile::~AssetFile() {
    if (fd_ >= 0) ::close(fd_);
}

AssetFile OpenAssetFile(const std::filesystem::path& assetsDir, std::string_view relative,
                        std::uint64_t maxBytes) {
    std::string filePath = assetsDir.string();
    if (!filePath.ends_with('/')) filePath += '/';
    filePath += relative;

    std::error_code error;
    const std::filesystem::path realDir = std::filesystem::canonical(assetsDir, error);
    if (error) return {};
    const std::filesystem::path realFile = std::filesystem::canonical(filePath, error);
    if (error || !ContainsPath(realDir, realFile)) return {};

    // The entry itself must be a plain file: a link there, a folder or a device is refused.
    struct stat entry {};
    if (::lstat(filePath.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) ||
        static_cast<std::uint64_t>(entry.st_size) > maxBytes) {
        return {};
    }
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    AssetFile file(fd, 0);
    // What was opened must be what was checked; a swap in between is refused.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != entry.st_dev ||
        opened.st_ino != entry.st_ino || static_cast<std::uint64_t>(opened.st_size) > maxBytes) {
        return {};
    }
    return AssetFile(file.Release(), static_cast<std::uint64_t>(opened.st_size));
}

}  // namespace tarnleaf::viewer
