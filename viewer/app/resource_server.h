// Answers every request of the reader page to the reader origin: files of the assets folder
// and the one sanitised package the host offers. Every refusal is the same 404.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnleaf::windows_host {

struct ServedPackage {
    std::string bytes;  // a complete .docx; empty when nothing is served
    std::uint32_t tabId = 0;
    std::uint32_t generation = 0;
};

inline constexpr std::size_t kMaxAssetUriChars = 512;
inline constexpr std::size_t kMaxPackageUriChars = 256;
inline constexpr std::uint64_t kMaxAssetBytes = 67108864;
inline constexpr std::string_view kCommonHeaders =
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store";
inline constexpr std::string_view kPackageContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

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

struct ResourceResponse {
    int status = 404;
    std::string reason = "Not Found";
    // CRLF-separated header lines, as the common headers are written.
    std::string headers = std::string(kCommonHeaders);
    // The content of a 200: an asset file, or bytes copied from the package.
    AssetFile file;
    std::string body;
};

ResourceResponse NotFound();

// "text/html; charset=utf-8" and the others; empty when the path ends with no served suffix.
std::string_view AssetContentType(std::string_view relativePath);

ResourceResponse ServeAsset(std::string_view uri, const std::filesystem::path& assetsDir);

struct PackageRequestState {
    const ServedPackage& served;
    std::uint32_t activeTabId = 0;
    std::uint64_t lastCoreMs = 0;
};

ResourceResponse ServePackage(std::string_view uri, const PackageRequestState& state);

// GET only; the package route for ReaderOrigin + "pkg/", the asset route otherwise.
ResourceResponse HandleResourceRequest(std::string_view method, std::string_view uri,
                                       const std::filesystem::path& assetsDir,
                                       const PackageRequestState& state);

// The header lines as name and value pairs.
std::vector<std::pair<std::string, std::string>> SplitHeaderLines(std::string_view headers);

}  // namespace tarnleaf::windows_host
