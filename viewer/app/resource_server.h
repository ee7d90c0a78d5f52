// Answers every request of the reader page to the reader origin: files of the assets folder
// and the one sanitised package the host offers. Every refusal is the same 404.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_resource.h"

namespace tarnleaf::viewer {

struct ServedPackage {
    std::string bytes;  // a complete .docx; empty when nothing is served
    std::uint32_t tabId = 0;
    std::uint32_t generation = 0;
};

inline constexpr std::size_t kMaxAssetUriChars = 512;
inline constexpr std::size_t kMaxPackageUriChars = 256;
inline constexpr std::uint64_t kMaxAssetBytes = 67108864;
inline constexpr std::string_view kPackageContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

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

}  // namespace tarnleaf::viewer
