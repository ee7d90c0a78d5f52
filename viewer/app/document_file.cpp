/*
 * Settles a path into one absolute form and reads a document through the core library, rewording a
 * few of its refusals for the viewer.
 */
#include "document_file.h"

#include <array>
#include <string_view>
#include <utility>

#include "tarnleaf/core/document.h"

namespace tarnleaf::viewer {

std::filesystem::path NormalisedAbsolute(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // A relative path whose first part does not exist can come back still relative, hence the
    // second check. The fallback makes it absolute without resolving links; if that fails too, the
    // path is returned unchanged.
    if (!error && canonical.is_absolute()) return canonical;
    error.clear();
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) return absolute.lexically_normal();
    return path;
}

core::OpenResult ReadDocumentFile(const std::filesystem::path& path) {
    const core::OpenLimits limits;
    core::OpenResult result = core::openDocumentFile(path, limits);
    if (result.ok) return result;
    // The viewer words some of the reader's refusals its own way; the codes stay.
    using Rewording = std::pair<std::string_view, std::string_view>;
    static constexpr std::array<Rewording, 2> kReadFailed = {{
        {core::errors::kNotRegularMessage, "Tarnleaf opens regular files only."},
        {core::errors::kOutOfMemoryMessage, core::errors::kCannotReadMessage},
    }};
    // Messages are matched by their exact text, so other refusals with the same code keep the
    // core's wording.
    if (result.errorCode == core::errors::kReadFailed) {
        for (const auto& [from, to] : kReadFailed) {
            if (result.errorMessage == from) result.errorMessage = std::string(to);
        }
    } else if (result.errorCode == core::errors::kTooLarge &&
               result.errorMessage == core::errors::tooLargeMessage(limits)) {
        // The figure is written out and does not follow a change to OpenLimits.
        result.errorMessage = "This file is larger than Tarnleaf's 256 MiB safety limit.";
    }
    return result;
}

}  // namespace tarnleaf::viewer
