// The namespace vocabulary and prefix resolution. Every decision elsewhere is taken on a resolved
// (namespace, local name) pair, so Transitional and Strict documents are treated alike.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

const std::array<NamespaceTableEntry, 33> namespaceTable = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", NamespaceId::Wordprocessing},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", NamespaceId::Wordprocessing},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     NamespaceId::Relationships},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", NamespaceId::Relationships},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006",
     NamespaceId::MarkupCompatibility},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
     NamespaceId::WordprocessingShape},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
     NamespaceId::WordprocessingGroup},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
     NamespaceId::WordprocessingCanvas},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
     NamespaceId::WordprocessingDrawing},
    {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
     NamespaceId::WordprocessingDrawing},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", NamespaceId::DrawingMain},
    {"http://purl.oclc.org/ooxml/drawingml/main", NamespaceId::DrawingMain},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", NamespaceId::DrawingPicture},
    {"http://purl.oclc.org/ooxml/drawingml/picture", NamespaceId::DrawingPicture},
    {"http://schemas.openxmlformats.org/drawingml/2006/chart", NamespaceId::DrawingChart},
    {"http://purl.oclc.org/ooxml/drawingml/chart", NamespaceId::DrawingChart},
    {"http://schemas.microsoft.com/office/drawing/2014/chartex", NamespaceId::ChartEx},
    {"http://schemas.openxmlformats.org/drawingml/2006/diagram", NamespaceId::DrawingDiagram},
    {"http://purl.oclc.org/ooxml/drawingml/diagram", NamespaceId::DrawingDiagram},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", NamespaceId::Math},
    {"http://purl.oclc.org/ooxml/officeDocument/math", NamespaceId::Math},
    {"urn:schemas-microsoft-com:vml", NamespaceId::Vml},
    {"urn:schemas-microsoft-com:office:office", NamespaceId::VmlOffice},
    {"http://schemas.microsoft.com/office/word/2010/wordml", NamespaceId::Word2010},
    {"http://schemas.microsoft.com/office/drawing/2016/SVG/main", NamespaceId::Svg},
    {"http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas", NamespaceId::LockedCanvas},
    {"http://purl.oclc.org/ooxml/drawingml/lockedCanvas", NamespaceId::LockedCanvas},
    {"http://schemas.openxmlformats.org/package/2006/relationships",
     NamespaceId::PackageRelationships},
    {"http://schemas.openxmlformats.org/package/2006/content-types", NamespaceId::ContentTypes},
    {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
     NamespaceId::CoreProperties},
    {"http://purl.org/dc/elements/1.1/", NamespaceId::DublinCore},
    {"http://schemas.openxmlformats.org/schemaLibrary/2006/main", NamespaceId::SchemaLibrary},
    {"http://schemas.microsoft.com/office/word/2012/wordprocessingDrawing",
     NamespaceId::WordprocessingDrawing2012},
}};

NamespaceId namespaceForUri(std::string_view uri) {
    for (const auto& entry : namespaceTable) {
        if (entry.uri == uri) return entry.id;
    }
    return NamespaceId::Unknown;
}

namespace {

constexpr std::string_view kXmlns = "xmlns";

// Splits a qualified name at its first colon; hasPrefix is false when there is none.
struct QualifiedName {
    bool hasPrefix = false;
    std::string_view prefix;
    std::string_view local;
};

// Names are a few bytes long, so one plain pass finds both the colon and the end, where a call
// to measure the name and another to search it would cost more than the bytes.
inline QualifiedName splitName(const char* raw) {
    const char* p = raw;
    while (*p != '\0' && *p != ':')
        ++p;
    if (*p == '\0') return {false, {}, std::string_view(raw, static_cast<std::size_t>(p - raw))};
    const char* local = p + 1;
    const char* end = local;
    while (*end != '\0')
        ++end;
    return {true, std::string_view(raw, static_cast<std::size_t>(p - raw)),
            std::string_view(local, static_cast<std::size_t>(end - local))};
}

}  // namespace

void NamespaceScope::pushDeclarations(pugi::xml_node element) {
    // Runs for every element of every walk: most attributes are not declarations, so refuse
    // them on their first bytes before measuring the name.
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const char* raw = attribute.name();
        if (raw[0] != 'x' || std::strncmp(raw, kXmlns.data(), kXmlns.size()) != 0) continue;
        std::string_view name(raw);
        std::string_view value(attribute.value());
        if (name.size() == kXmlns.size()) {
            bind(std::string_view(), namespaceForUri(value));
        } else if (name[kXmlns.size()] == ':') {
            // An empty prefixed declaration un-declares the prefix.
            const NamespaceId id = value.empty() ? NamespaceId::None : namespaceForUri(value);
            bind(name.substr(kXmlns.size() + 1), id);
        }
    }
}

// Up to this many bindings a lookup scans the stack, which beats hashing the prefix; ordinary
// documents declare a few dozen namespaces at most.
constexpr std::size_t kScanLimit = 48;

void NamespaceScope::bind(std::string_view prefix, NamespaceId id) {
    ++version_;
    bindings_.push_back({prefix, id, kNoBinding});
    if (indexed_) {
        index(bindings_.size() - 1);
    } else if (bindings_.size() > kScanLimit) {
        for (std::size_t position = 0; position < bindings_.size(); ++position)
            index(position);
        indexed_ = true;
    }
}

void NamespaceScope::index(std::size_t position) {
    Binding& binding = bindings_[position];
    const auto [found, inserted] = innermost_.try_emplace(binding.prefix, position);
    binding.shadowed = inserted ? kNoBinding : found->second;
    found->second = position;
}

void NamespaceScope::truncate(std::size_t size) {
    if (size >= bindings_.size()) return;
    ++version_;
    if (indexed_ && size <= kScanLimit) {
        innermost_.clear();
        indexed_ = false;
    }
    while (bindings_.size() > size) {
        const Binding& last = bindings_.back();
        if (indexed_) {
            if (last.shadowed == kNoBinding) {
                innermost_.erase(last.prefix);
            } else {
                innermost_[last.prefix] = last.shadowed;
            }
        }
        bindings_.pop_back();
    }
}

namespace {

// The common prefixes (w, m, a, r, wp, mc, v, o) mostly land in slots of their own.
std::size_t slotFor(std::string_view prefix, std::size_t slots) {
    const std::size_t first = prefix.empty() ? 0 : static_cast<unsigned char>(prefix[0]);
    return (first + prefix.size()) % slots;
}

}  // namespace

// The remembered answer, when there is one, is found without a call: this runs for nearly every
// name of every walk. Only this file calls it, so it may be inlined into the resolvers.
inline NamespaceId NamespaceScope::lookup(std::string_view prefix) const {
    const RememberedPrefix& slot = remembered_[slotFor(prefix, kRememberedSlots)];
    if (slot.version == version_ && slot.size == prefix.size()) {
        std::size_t same = 0;
        while (same < prefix.size() && slot.bytes[same] == prefix[same])
            ++same;
        if (same == prefix.size()) return slot.id;
    }
    return lookupBindings(prefix);
}

// Searches the bindings and remembers the answer for a prefix short enough to keep.
NamespaceId NamespaceScope::lookupBindings(std::string_view prefix) const {
    NamespaceId id = prefix.empty() ? NamespaceId::None : NamespaceId::Unknown;
    if (!indexed_) {
        // Prefixes are mostly one or two bytes that differ in the first, so look at that before
        // comparing whole strings.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            const std::string_view bound = it->prefix;
            if (bound.size() != prefix.size()) continue;
            if (!bound.empty() && bound[0] != prefix[0]) continue;
            if (bound == prefix) {
                id = it->id;
                break;
            }
        }
    } else if (const auto found = innermost_.find(prefix); found != innermost_.end()) {
        id = bindings_[found->second].id;
    }
    // Unbound, an empty prefix means no namespace and any other (xml included) nothing we know:
    // that is where id started.
    if (prefix.size() <= std::tuple_size_v<decltype(RememberedPrefix::bytes)>) {
        RememberedPrefix& slot = remembered_[slotFor(prefix, kRememberedSlots)];
        slot.version = version_;
        slot.size = static_cast<std::uint8_t>(prefix.size());
        std::copy(prefix.begin(), prefix.end(), slot.bytes.begin());
        slot.id = id;
    }
    return id;
}

ResolvedName NamespaceScope::resolveElement(pugi::xml_node element) const {
    const QualifiedName name = splitName(element.name());
    return {lookup(name.prefix), name.local};
}

ResolvedName NamespaceScope::resolveAttribute(pugi::xml_attribute attribute) const {
    const QualifiedName name = splitName(attribute.name());
    if (!name.hasPrefix) return {NamespaceId::None, name.local};
    return {lookup(name.prefix), name.local};
}

std::string_view localPart(const char* name) {
    return splitName(name).local;
}

pugi::xml_attribute findAttribute(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                                  std::string_view local) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    pugi::xml_attribute found;
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (scope.resolveAttribute(attribute).is(ns, local)) {
            found = attribute;
            break;
        }
    }
    scope.truncate(saved);
    return found;
}

pugi::xml_node findChild(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                         std::string_view local) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    const std::size_t inside = scope.size();
    pugi::xml_node found;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || localPart(child.name()) != local) continue;
        scope.pushDeclarations(child);
        const bool match = scope.resolveElement(child).is(ns, local);
        scope.truncate(inside);
        if (match) {
            found = child;
            break;
        }
    }
    scope.truncate(saved);
    return found;
}

bool hasDescendant(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                   std::string_view local) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    // Iterative pre-order walk; each open element remembers the scope size to restore on leaving.
    std::vector<std::size_t> sizes;
    bool found = false;
    pugi::xml_node node = element.first_child();
    while (node && !found) {
        if (node.type() == pugi::node_element) {
            sizes.push_back(scope.size());
            scope.pushDeclarations(node);
            if (scope.resolveElement(node).is(ns, local)) {
                found = true;
                break;
            }
            if (pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            scope.truncate(sizes.back());
            sizes.pop_back();
        }
        // Climb until a sibling exists, closing the elements left behind.
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == element) {
                node = pugi::xml_node();
                break;
            }
            scope.truncate(sizes.back());
            sizes.pop_back();
        }
        if (node) node = node.next_sibling();
    }
    scope.truncate(saved);
    return found;
}

}  // namespace tarnleaf::core
