// Sanitising of one XML part of the input package: its relationship filter, the walks that belong
// to its kind, its text and its new relationships part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarnleaf/core/sanitize_context.h"

namespace tarnleaf::core {

enum class PartKind : std::uint8_t {
    Main = 0,       // the main document
    Story = 1,      // header, footer, footnotes, endnotes
    Styles = 2,     // styles; the parsed part is kept for the outline
    Settings = 3,   // document settings
    FontTable = 4,  // font table
    Auxiliary = 5,  // stylesWithEffects, numbering, theme, webSettings
};

// The kind of part a relationship of the main document leads to, by its lower-cased short type;
// none for every type that is not carried over.
std::optional<PartKind> partKindForType(std::string_view shortType);

// Image content types a kept image relationship may point at, lower-cased. SVG is not among them.
inline constexpr std::array<std::string_view, 13> allowedImageTypes = {
    "image/png", "image/jpeg",  "image/jpg",      "image/pjpeg", "image/gif",
    "image/bmp", "image/x-bmp", "image/x-ms-bmp", "image/tiff",  "image/x-emf",
    "image/emf", "image/x-wmf", "image/wmf"};

// True when the content type, compared without ASCII case, is one of allowedImageTypes.
bool isAllowedImageType(std::string_view contentType);

// Sanitises one part (named as in targetPart) and appends its output to the context. True when
// the part is absent or was already dispatched; false only with an error recorded.
[[nodiscard]] bool sanitizeXmlPart(SanitizeContext& context, std::string_view partName,
                                   PartKind kind);

}  // namespace tarnleaf::core
