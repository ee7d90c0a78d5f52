// Heading outline and reading direction of the sanitised main document.
#include "tarnleaf/core/outline.h"

#include <string>
#include <string_view>
#include <utility>

#include "tarnleaf/core/detail/ascii.h"

namespace tarnleaf::core {

namespace {

// Builds a list of headings with level, text and paragraph number from a WordprocessingML tree,
// and decides whether the document reads right to left. The style table is made first from the
// styles tree; the builder then walks the body, takes each paragraph's direct properties, falls
// back to its style chain and collects its text. Names are resolved against a NamespaceScope used
// as a stack: an element's declarations are pushed before its names or attributes are resolved and
// truncated away afterwards. Levels are zero-based and -1 means not stated, until an entry is
// stored with level + 1.
constexpr std::int32_t kMaxStatedOutlineLevel = 100;
// Bounds the walk along basedOn links, so styles that refer to each other in a circle still end.
constexpr int kMaxStyleLinks = 32;
// A soft limit, tested after each child is handled: text of 4000 bytes plus a run of 500 is
// returned as 4500.
constexpr std::size_t kCollectLimit = 4096;
constexpr std::size_t kHeadingCap = 200;

using W = NamespaceId;

// Pushes an element's declarations for the lifetime of the guard.
class ScopeGuard {
public:
    ScopeGuard(NamespaceScope& scope, pugi::xml_node element)
        : scope_(scope), saved_(scope.size()) {
        scope_.pushDeclarations(element);
    }
    ~ScopeGuard() { scope_.truncate(saved_); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    NamespaceScope& scope_;
    std::size_t saved_;
};

// A missing attribute and an empty one look the same to callers. The view points into the XML tree
// and must not outlive it.
std::string_view valueOf(pugi::xml_attribute attribute) {
    return attribute ? std::string_view(attribute.value()) : std::string_view();
}

// The leading decimal number of an outline level; -1 without a leading digit or above 100.
std::int32_t parseOutlineLevel(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    std::int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Testing at each digit also rules out overflow, since value is at most 100 before the
        // next multiplication. "100" gives 100, "101" gives -1 and "3x" gives 3.
        if (value > kMaxStatedOutlineLevel) return -1;
    }
    return value;
}

// "heading d" in any ASCII case, d from 1 to 9, gives d - 1.
std::int32_t headingNameLevel(std::string_view name) {
    // The exact length makes the fixed indexes below valid and rejects "heading 10", which has ten
    // characters.
    if (name.size() != 9) return -1;
    if (!detail::equalsIgnoreAsciiCase(name.substr(0, 7), "heading") || name[7] != ' ') return -1;
    if (name[8] < '1' || name[8] > '9') return -1;
    return name[8] - '1';
}

// Appends the visible text below element in document order. The caller must already have pushed
// element's own declarations; those of each child are pushed here.
void collectInto(NamespaceScope& scope, pugi::xml_node element, std::string& out) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        ScopeGuard guard(scope, child);
        const ResolvedName name = scope.resolveElement(child);
        if (name.ns == W::Wordprocessing) {
            const std::string_view local = name.local;
            if (local == "t") {
                out.append(child.child_value());
            } else if (local == "tab" || local == "br" || local == "cr") {
                // A space keeps the words on both sides apart: "1", a tab and "Scope" give "1
                // Scope".
                out.push_back(' ');
            } else if (local == "noBreakHyphen") {
                out.push_back('-');
            } else if (local == "p" || local == "txbxContent" || local == "del" ||
                       local == "moveFrom" || local == "delText" || local == "instrText" ||
                       local == "pPr") {
                // contributes nothing
            } else {
                // Runs and other wrappers hold their text deeper down. Skipping pPr above matters
                // here, because its tab stop definitions are also named "tab" and would add
                // spaces.
                collectInto(scope, child, out);
            }
        } else if (name.is(W::MarkupCompatibility, "Fallback")) {
            // the fallback repeats what the chosen branch shows
        } else {
            collectInto(scope, child, out);
        }
        // The recursive calls share out, so once the limit is passed each outer call stops as
        // well.
        if (out.size() > kCollectLimit) return;
    }
}

}  // namespace

// Pushes the declarations of pPr itself, so callers need only its ancestors in scope. If a
// property is repeated, the last one counts.
ParagraphProperties readParagraphProperties(NamespaceScope& scope, pugi::xml_node pPr) {
    ParagraphProperties properties;
    if (!pPr) return properties;
    ScopeGuard outer(scope, pPr);
    for (pugi::xml_node child = pPr.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        ScopeGuard guard(scope, child);
        const ResolvedName name = scope.resolveElement(child);
        if (name.ns != W::Wordprocessing) continue;
        if (name.local == "pStyle") {
            properties.styleId = valueOf(findAttribute(scope, child, W::Wordprocessing, "val"));
        } else if (name.local == "outlineLvl") {
            properties.outlineLevel =
                parseOutlineLevel(valueOf(findAttribute(scope, child, W::Wordprocessing, "val")));
        } else if (name.local == "bidi") {
            // An explicit off is stored as 0, which differs from not stated: fallbacks run only
            // for values below 0.
            properties.bidi = isOn(findAttribute(scope, child, W::Wordprocessing, "val")) ? 1 : 0;
        }
    }
    return properties;
}

StyleTable buildStyleTable(const pugi::xml_document* styles) {
    StyleTable table;
    if (styles == nullptr) return table;
    const pugi::xml_node root = styles->document_element();
    if (!root) return table;
    NamespaceScope scope;
    ScopeGuard rootGuard(scope, root);
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        ScopeGuard guard(scope, child);
        const ResolvedName name = scope.resolveElement(child);
        if (name.is(W::Wordprocessing, "docDefaults")) {
            const pugi::xml_node pPrDefault =
                findChild(scope, child, W::Wordprocessing, "pPrDefault");
            // Reset first, so that a repeated docDefaults replaces the earlier one entirely.
            table.docDefaultBidi = -1;
            if (!pPrDefault) continue;
            ScopeGuard defaultGuard(scope, pPrDefault);
            const pugi::xml_node pPr = findChild(scope, pPrDefault, W::Wordprocessing, "pPr");
            if (pPr) table.docDefaultBidi = readParagraphProperties(scope, pPr).bidi;
        } else if (name.is(W::Wordprocessing, "style")) {
            // Styles of other types, or with no type, stay out of the table, so a basedOn link to
            // one ends the chain.
            if (valueOf(findAttribute(scope, child, W::Wordprocessing, "type")) != "paragraph") {
                continue;
            }
            const std::string_view styleId =
                valueOf(findAttribute(scope, child, W::Wordprocessing, "styleId"));
            if (styleId.empty()) continue;
            StyleInfo info;
            for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling()) {
                if (part.type() != pugi::node_element) continue;
                ScopeGuard partGuard(scope, part);
                const ResolvedName partName = scope.resolveElement(part);
                if (partName.ns != W::Wordprocessing) continue;
                if (partName.local == "basedOn") {
                    info.basedOn = valueOf(findAttribute(scope, part, W::Wordprocessing, "val"));
                } else if (partName.local == "name") {
                    info.nameLevel = headingNameLevel(
                        valueOf(findAttribute(scope, part, W::Wordprocessing, "val")));
                } else if (partName.local == "pPr") {
                    const ParagraphProperties properties = readParagraphProperties(scope, part);
                    info.outlineLevel = properties.outlineLevel;
                    info.bidi = properties.bidi;
                }
            }
            const pugi::xml_attribute isDefault =
                findAttribute(scope, child, W::Wordprocessing, "default");
            // The first paragraph style marked as default wins; later ones are ignored.
            if (isDefault && isOn(isDefault) && table.defaultParagraphStyleId.empty()) {
                table.defaultParagraphStyleId = styleId;
            }
            // With duplicate ids the first definition is kept, as try_emplace leaves an existing
            // entry alone.
            table.styles.try_emplace(std::string(styleId), std::move(info));
        }
    }
    return table;
}

// Returns the nearest stated value along the basedOn chain, or -1. If "A" states no outline level
// and is based on "B" with level 1, asking for "A" gives 1.
std::int32_t resolveStyleValue(const StyleTable& table, std::string_view styleId,
                               StyleValue which) {
    // Only an empty id selects the default paragraph style. An id that is not in the table gives
    // -1.
    std::string_view current =
        styleId.empty() ? std::string_view(table.defaultParagraphStyleId) : styleId;
    for (int link = 0; link < kMaxStyleLinks; ++link) {
        if (current.empty()) return -1;
        const auto found = table.styles.find(current);
        if (found == table.styles.end()) return -1;
        const StyleInfo& info = found->second;
        const std::int32_t value = which == StyleValue::OutlineLevel ? info.outlineLevel
                                   : which == StyleValue::NameLevel  ? info.nameLevel
                                                                     : info.bidi;
        if (value >= 0) return value;
        current = info.basedOn;
    }
    return -1;
}

std::string collectParagraphText(NamespaceScope& scope, pugi::xml_node paragraph) {
    std::string out;
    ScopeGuard guard(scope, paragraph);
    collectInto(scope, paragraph, out);
    return out;
}

void OutlineBuilder::run(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    if (!root) return;
    {
        ScopeGuard rootGuard(scope_, root);
        if (!scope_.resolveElement(root).is(W::Wordprocessing, "document")) return;
        const pugi::xml_node body = findChild(scope_, root, W::Wordprocessing, "body");
        if (body) {
            ScopeGuard bodyGuard(scope_, body);
            visit(body);
        }
    }
    // The empty id asks for the default paragraph style, ahead of the document defaults.
    std::int32_t defaultBidi = resolveStyleValue(styles_, {}, StyleValue::Bidi);
    if (defaultBidi < 0) defaultBidi = styles_.docDefaultBidi;
    // Either source is enough: a default of 1 gives right to left even if the first paragraph with
    // text states 0.
    rightToLeft_ = firstParagraphRightToLeft_ || defaultBidi == 1;
}

// Walks the element children of element; element's own declarations are already in scope.
void OutlineBuilder::visit(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::size_t saved = scope_.size();
        scope_.pushDeclarations(child);
        const ResolvedName name = scope_.resolveElement(child);
        if (name.is(W::Wordprocessing, "p")) {
            // Undone here because paragraph() pushes the same declarations itself. Its children
            // are not visited, so paragraphs nested inside it get no number.
            scope_.truncate(saved);
            paragraph(child);
        } else if (!name.is(W::Wordprocessing, "txbxContent") &&
                   !name.is(W::MarkupCompatibility, "Fallback")) {
            visit(child);
        }
        scope_.truncate(saved);
    }
}

void OutlineBuilder::paragraph(pugi::xml_node element) {
    // Taken before any early return, so blank and plain paragraphs also use up a number.
    const std::uint32_t number = paragraphCount_++;
    ScopeGuard guard(scope_, element);
    const ParagraphProperties properties =
        readParagraphProperties(scope_, findChild(scope_, element, W::Wordprocessing, "pPr"));

    std::int32_t level = properties.outlineLevel;
    if (level < 0) level = resolveStyleValue(styles_, properties.styleId, StyleValue::OutlineLevel);
    // The name is tried only after the whole chain has been searched for an outline level. A style
    // named "heading 1" based on one with outline level 2 therefore gives 2.
    if (level < 0) level = resolveStyleValue(styles_, properties.styleId, StyleValue::NameLevel);
    // A stated level from 9 to 100 is not a heading, yet it still blocks the fallbacks above, so a
    // paragraph can opt out of its heading style.
    const bool heading = level >= 0 && level <= 8;
    // Once the direction is settled, only headings need their text, which saves collecting it for
    // the rest.
    if (!heading && directionDecided_) return;

    std::string text;
    collectInto(scope_, element, text);
    text = normalizeText(text, kHeadingCap);
    // A paragraph without text neither makes an entry nor settles the direction; the next one with
    // text does.
    if (text.empty()) return;

    if (!directionDecided_) {
        directionDecided_ = true;
        std::int32_t bidi = properties.bidi;
        if (bidi < 0) bidi = resolveStyleValue(styles_, properties.styleId, StyleValue::Bidi);
        if (bidi < 0) bidi = styles_.docDefaultBidi;
        firstParagraphRightToLeft_ = bidi == 1;
    }
    if (heading) {
        entries_.push_back(
            OutlineEntry{static_cast<std::uint32_t>(level) + 1, std::move(text), number});
    }
}

}  // namespace tarnleaf::core
