#include "assets_location.h"

#include <system_error>

#include "document_file.h"

namespace tarnleaf::viewer {

namespace {

constexpr const char* kEntryPage = "reader.html";

// The message is one line on standard error; a control byte in the path must not break it.
std::string PrintablePath(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return text;
}

}  // namespace

std::filesystem::path ResolveAssetsDir(const Environment& environment,
                                       const std::filesystem::path& modulePath) {
    if (auto value = environment.Get("TARNLEAF_ASSETS_DIR"); value && !value->empty()) {
        return NormalisedAbsolute(*value);
    }
    if (modulePath.empty()) return std::filesystem::path(".") / "assets";
    const std::filesystem::path beside = modulePath.parent_path() / "assets";
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
    // Only a folder that CMake configured counts as a build tree, so an installed viewer never
    // reaches out of its own folder.
    const std::filesystem::path buildRoot = modulePath.parent_path().parent_path();
    if (std::filesystem::is_regular_file(buildRoot / "CMakeCache.txt", error)) {
        return buildRoot / "assets";
    }
    return beside;
}

std::optional<std::string> MissingReaderPage(const std::filesystem::path& assetsDir) {
    std::error_code error;
    const std::filesystem::path entry = assetsDir / kEntryPage;
    if (std::filesystem::is_regular_file(entry, error)) return std::nullopt;
    return "the reader page was not found: " + PrintablePath(entry) +
           " is missing (bundle it with `npm ci` in assets/ and a build, or set "
           "TARNLEAF_ASSETS_DIR to the folder that holds it)";
}

}  // namespace tarnleaf::viewer
