// The answer to one request of the page to the reader origin, as the host hands it to the
// browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tarnleaf::viewer {

inline constexpr std::string_view kCommonHeaders =
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store";

// An open, read-only file handed over with a response; closed with it.
class AssetFile {
public:
    AssetFile() = default;
    AssetFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    AssetFile(AssetFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    AssetFile& operator=(AssetFile&& other) noexcept;
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;
    ~AssetFile();

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Opens `relative` (plain segments, already checked) below `assetsDir` for reading: the entry
// must be a regular file, no link, inside the real folder and at most `maxBytes`, and what is
// opened must be what was checked. A closed file otherwise.
AssetFile OpenAssetFile(const std::filesystem::path& assetsDir, std::string_view relative,
                        std::uint64_t maxBytes);

struct ResourceResponse {
    int status = 404;
    std::string reason = "Not Found";
    // CRLF-separated header lines, as the common headers are written.
    std::string headers = std::string(kCommonHeaders);
    // The content of a 200: an asset file, or bytes copied from the package.
    AssetFile file;
    std::string body;
};

}  // namespace tarnleaf::viewer
