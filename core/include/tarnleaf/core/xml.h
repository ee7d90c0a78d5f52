// Hardened XML loading and writing, the namespace vocabulary, and the tree helpers every walker
// shares. Decisions are made on resolved (namespace, local name) pairs, never on prefixes.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnleaf/core/byte_buffer.h"
#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {

enum class NamespaceId : std::uint8_t {
    None = 0,     // no namespace
    Unknown = 1,  // a URI not in the table, an undeclared prefix, or xml
    Wordprocessing = 2,
    Relationships = 3,
    MarkupCompatibility = 4,
    WordprocessingShape = 5,
    WordprocessingGroup = 6,
    WordprocessingCanvas = 7,
    WordprocessingDrawing = 8,
    DrawingMain = 9,
    DrawingPicture = 10,
    DrawingChart = 11,
    ChartEx = 12,
    DrawingDiagram = 13,
    Math = 14,
    Vml = 15,
    VmlOffice = 16,
    Word2010 = 17,
    Svg = 18,
    LockedCanvas = 19,
    PackageRelationships = 20,
    ContentTypes = 21,
    CoreProperties = 22,
    DublinCore = 23,
    SchemaLibrary = 24,
    WordprocessingDrawing2012 = 25,
};

struct NamespaceTableEntry {
    std::string_view uri;
    NamespaceId id;
};

// Transitional and Strict URIs of one vocabulary share an id. Compared byte for byte.
extern const std::array<NamespaceTableEntry, 33> namespaceTable;

// Unknown for a URI that is not in the table.
NamespaceId namespaceForUri(std::string_view uri);

struct ResolvedName {
    NamespaceId ns = NamespaceId::None;
    std::string_view local;

    bool is(NamespaceId n, std::string_view l) const { return ns == n && local == l; }
    friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

// A stack of prefix bindings. Walkers push an element's declarations on entry and truncate back
// to the remembered size on exit. Prefixes point into the DOM.
class NamespaceScope {
public:
    std::size_t size() const { return bindings_.size(); }
    void pushDeclarations(pugi::xml_node element);
    ResolvedName resolveElement(pugi::xml_node element) const;
    ResolvedName resolveAttribute(pugi::xml_attribute attribute) const;
    void truncate(std::size_t size);

private:
    static constexpr std::size_t kNoBinding = static_cast<std::size_t>(-1);
    struct Binding {
        std::string_view prefix;  // empty for the default namespace
        NamespaceId id;
        std::size_t shadowed;  // the outer binding of the same prefix, or kNoBinding
    };
    // A prefix resolved since the bindings last changed. The bytes are copied: the element that
    // spelled the prefix may be gone from the tree before the next lookup.
    struct RememberedPrefix {
        std::uint64_t version = 0;  // never a live version
        std::uint8_t size = 0;
        std::array<char, 7> bytes{};
        NamespaceId id = NamespaceId::None;
    };
    static constexpr std::size_t kRememberedSlots = 8;
    void bind(std::string_view prefix, NamespaceId id);
    void index(std::size_t position);
    NamespaceId lookup(std::string_view prefix) const;
    NamespaceId lookupBindings(std::string_view prefix) const;
    std::vector<Binding> bindings_;
    // Walks resolve thousands of names between two changes of the bindings, nearly all with the
    // same few prefixes, so the answers are kept until a binding is added or removed.
    std::uint64_t version_ = 1;
    mutable std::array<RememberedPrefix, kRememberedSlots> remembered_{};
    // The innermost binding of each prefix, kept only while the stack is too deep to scan, so
    // that a part declaring thousands of prefixes does not make every lookup walk past them all.
    std::unordered_map<std::string_view, std::size_t> innermost_;
    bool indexed_ = false;
};

// Restores a scope to the size it had when the mark was made, on every way out of a block.
class ScopeMark {
public:
    explicit ScopeMark(NamespaceScope& scope) : scope_(scope), size_(scope.size()) {}
    ~ScopeMark() { scope_.truncate(size_); }
    ScopeMark(const ScopeMark&) = delete;
    ScopeMark& operator=(const ScopeMark&) = delete;

private:
    NamespaceScope& scope_;
    std::size_t size_;
};

// One parsed part. The DOM is built in place over text, so the two live and die together: an
// XmlPart is never copied or moved (hold it by unique_ptr to hand it on).
struct XmlPart {
    ByteBuffer text;
    pugi::xml_document document;

    XmlPart() = default;
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;
};

// Parses text into document under the DTD, well-formedness, depth and repeated-attribute checks.
// On false one error is recorded and the part must be discarded.
[[nodiscard]] bool parseXmlPart(XmlPart& part, const OpenLimits& limits, OpenError& error);

// readPart into part.text, then parseXmlPart.
[[nodiscard]] bool loadXmlPart(ZipPackage& package, const ZipEntry& entry, const OpenLimits& limits,
                               XmlPart& part, OpenError& error);

// Compact UTF-8 text of the whole document; a declared encoding is rewritten to "UTF-8".
std::string serializeXml(pugi::xml_document& document);

// Text held as consecutive pieces of at most kXmlTextPieceBytes each.
using XmlTextPieces = std::vector<std::string>;

// Small enough that a piece fits in a block the parser's tree gave back, so the text can grow
// into memory the tree no longer needs instead of into fresh pages.
inline constexpr std::size_t kXmlTextPieceBytes = 32768 - 64;

// The same bytes as serializeXml, in pieces, while taking the tree apart: each subtree near the
// top is removed once written, so the text and the whole tree are never held at the same time.
// Leaves the document empty; for a tree that is still needed afterwards use serializeXml.
XmlTextPieces serializeXmlReleasing(pugi::xml_document& document);

class StringWriter final : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& target) : target_(target) {}
    void write(const void* data, std::size_t size) override;

private:
    std::string& target_;
};

// Appends bytes with & < > " ' replaced by their predefined entities.
void appendXmlEscaped(std::string& out, std::string_view bytes);

// True for a URI whose scheme is http, https or mailto (any letter case).
bool isAllowedLinkTarget(std::string_view target);

// OOXML on/off: absent or empty is on; exactly "0", "false" or "off" is off.
bool isOn(pugi::xml_attribute attribute);

// The part of a qualified name after its first colon, or the whole name. A cheap first test
// before a name is resolved: a local name that does not match settles it without the prefix.
std::string_view localPart(const char* name);

// Lookups resolve names through the caller's scope and leave it as they found it.
pugi::xml_attribute findAttribute(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                                  std::string_view local);
pugi::xml_node findChild(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                         std::string_view local);
bool hasDescendant(NamespaceScope& scope, pugi::xml_node element, NamespaceId ns,
                   std::string_view local);

// Moves the element's children into its place (carrying its namespace declarations down to child
// elements that lack them) and removes it. Returns the node where a sibling walk continues.
pugi::xml_node unwrapElement(pugi::xml_node element);

}  // namespace tarnleaf::core
