// The report values that come from the document's text: the heading outline, the reading
// direction, and the title and creator of the core properties.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

struct SanitizeContext;

// Collapses white space to single spaces (none leading or trailing), drops other control bytes,
// replaces broken UTF-8 by U+FFFD one byte at a time, and stops before the character that would
// take the result past cap bytes.
std::string normalizeText(std::string_view bytes, std::size_t cap);

// What one w:pPr states directly. -1 means "not stated" for both numbers.
struct ParagraphProperties {
    std::string styleId;
    std::int32_t outlineLevel = -1;
    std::int32_t bidi = -1;  // 0 off, 1 on
};

// Reads the element children of a w:pPr; the last occurrence of each wins. scope holds the
// declarations of pPr's ancestors and is left as it was found.
ParagraphProperties readParagraphProperties(NamespaceScope& scope, pugi::xml_node pPr);

// One paragraph style. Numbers are -1 when not stated.
struct StyleInfo {
    std::string basedOn;
    std::int32_t outlineLevel = -1;
    std::int32_t nameLevel = -1;  // 0 to 8 for a style named "heading 1" to "heading 9"
    std::int32_t bidi = -1;
};

struct StyleTable {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, StyleInfo, Hash, std::equal_to<>> styles;  // first id wins
    std::string defaultParagraphStyleId;
    std::int32_t docDefaultBidi = -1;
};

// The paragraph styles of a styles document; an empty table for none.
StyleTable buildStyleTable(const pugi::xml_document* styles);

enum class StyleValue { OutlineLevel, NameLevel, Bidi };

// Follows basedOn links from styleId (the default paragraph style when empty) for at most 32
// styles and returns the first stated value, or -1.
std::int32_t resolveStyleValue(const StyleTable& table, std::string_view styleId, StyleValue which);

// The text of a paragraph as the outline sees it, before normalising: deleted text, field
// instructions, nested paragraphs, text boxes and fallbacks contribute nothing. Gathering stops
// soon after 4096 bytes. scope holds the declarations of the paragraph's ancestors.
std::string collectParagraphText(NamespaceScope& scope, pugi::xml_node paragraph);

// Numbers every body paragraph (tables and content controls included, text boxes not), collects
// headings and decides the reading direction.
class OutlineBuilder {
public:
    explicit OutlineBuilder(const StyleTable& styles) : styles_(styles) {}

    void run(const pugi::xml_document& document);

    std::vector<OutlineEntry>& entries() { return entries_; }
    bool rightToLeft() const { return rightToLeft_; }

private:
    void visit(pugi::xml_node element);
    void paragraph(pugi::xml_node element);

    const StyleTable& styles_;
    NamespaceScope scope_;
    std::uint32_t paragraphCount_ = 0;
    bool directionDecided_ = false;
    bool firstParagraphRightToLeft_ = false;
    bool rightToLeft_ = false;
    std::vector<OutlineEntry> entries_;
};

// Reads title and creator and carries the core-properties part over with every relationship
// reference removed. False only when the part cannot be read or parsed.
[[nodiscard]] bool sanitizeCoreProperties(SanitizeContext& context);

}  // namespace tarnleaf::core
