// The one loader and writer of XML parts. Parts come from untrusted packages, so the loader
// refuses DTDs outright, bounds nesting before any recursive walker sees the tree, and rejects
// repeated attributes, which pugixml itself accepts.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

// parse_cdata | parse_ws_pcdata | parse_escapes | parse_eol | parse_wconv_attribute |
// parse_declaration | parse_doctype. Comments and processing instructions are dropped;
// DOCTYPE nodes are kept only so that they can be refused.
constexpr unsigned int kParseOptions = 0x37C;
static_assert(kParseOptions ==
              (pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_escapes | pugi::parse_eol |
               pugi::parse_wconv_attribute | pugi::parse_declaration | pugi::parse_doctype));

// Above this many attributes the pairwise comparison gives way to a hash set.
constexpr std::size_t kPairwiseAttributeLimit = 32;

bool spellsIgnoringCase(std::string_view bytes, std::size_t at, std::string_view word) {
    if (bytes.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (detail::asciiUpper(bytes[at + i]) != word[i]) return false;
    }
    return true;
}

// Runs over the undecoded bytes, so it cannot be talked out of by CDATA, comments or encodings
// that pugixml would decode; UTF-16 parts are caught after parsing instead. It looks for the '!'
// rather than the '<': a part has a '<' in every tag and hardly ever a '!'.
bool hasDtdMarkup(std::string_view bytes) {
    for (std::size_t at = bytes.find('!'); at != std::string_view::npos;
         at = bytes.find('!', at + 1)) {
        if (at == 0 || bytes[at - 1] != '<') continue;
        if (spellsIgnoringCase(bytes, at + 1, "DOCTYPE") ||
            spellsIgnoringCase(bytes, at + 1, "ENTITY")) {
            return true;
        }
    }
    return false;
}

bool hasRepeatedAttribute(pugi::xml_node element) {
    // Most elements have at most one attribute; they are settled without counting.
    const pugi::xml_attribute first = element.first_attribute();
    if (!first || !first.next_attribute()) return false;
    std::size_t count = 0;
    for (pugi::xml_attribute a = first; a; a = a.next_attribute())
        ++count;
    if (count <= kPairwiseAttributeLimit) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
                if (std::strcmp(a.name(), b.name()) == 0) return true;
            }
        }
        return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (!seen.insert(std::string_view(a.name())).second) return true;
    }
    return false;
}

// Pre-order over every node. pugixml's own traversal climbs with loops, not recursion, which
// matters because the tree has not been bounded yet; it also steps from node to node inside the
// library instead of through a call for every move.
class TreeCheck final : public pugi::xml_tree_walker {
public:
    TreeCheck(const OpenLimits& limits, OpenError& error) : limits_(limits), error_(error) {}

    bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element) return true;
        // The walker counts the document's children as depth 0.
        const auto depth = static_cast<std::uint64_t>(this->depth()) + 1;
        if (depth > limits_.maxXmlDepth) {
            return error_.record(errors::kXmlTooDeep, errors::kXmlTooDeepMessage);
        }
        if (hasRepeatedAttribute(node)) {
            return error_.record(errors::kXmlMalformed, errors::kXmlMalformedMessage);
        }
        return true;
    }

private:
    const OpenLimits& limits_;
    OpenError& error_;
};

bool checkTree(pugi::xml_document& document, const OpenLimits& limits, OpenError& error) {
    TreeCheck check(limits, error);
    return document.traverse(check);
}

}  // namespace

bool parseXmlPart(XmlPart& part, const OpenLimits& limits, OpenError& error) {
    if (hasDtdMarkup(part.text.view())) {
        return error.record(errors::kXmlDoctype, errors::kXmlDoctypeMessage);
    }
    // In place: the DOM points into part.text from here on.
    const pugi::xml_parse_result parsed = part.document.load_buffer_inplace(
        part.text.data(), part.text.size(), kParseOptions, pugi::encoding_auto);
    if (parsed.status == pugi::status_bad_doctype) {
        return error.record(errors::kXmlDoctype, errors::kXmlDoctypeMessage);
    }
    if (!parsed) return error.record(errors::kXmlMalformed, errors::kXmlMalformedMessage);

    bool hasElement = false;
    for (pugi::xml_node node = part.document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            return error.record(errors::kXmlDoctype, errors::kXmlDoctypeMessage);
        }
        if (node.type() == pugi::node_element) hasElement = true;
    }
    if (!hasElement) return error.record(errors::kXmlMalformed, errors::kXmlMalformedMessage);
    return checkTree(part.document, limits, error);
}

bool loadXmlPart(ZipPackage& package, const ZipEntry& entry, const OpenLimits& limits,
                 XmlPart& part, OpenError& error) {
    if (!package.readPart(entry, part.text, error)) return false;
    return parseXmlPart(part, limits, error);
}

void StringWriter::write(const void* data, std::size_t size) {
    target_.append(static_cast<const char*>(data), size);
}

namespace {

constexpr unsigned int kWriteFlags = pugi::format_raw;

// Declaration values are written as they are, so one holding "?>" would end its declaration
// early and the part would not load again: such a declaration is left out, and where it was the
// first node the writer puts the default declaration in its place. The text is written as UTF-8
// whatever the source used, so a declared encoding must say so.
void prepareDeclarations(pugi::xml_document& document) {
    for (pugi::xml_node node = document.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_declaration) {
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                if (std::strstr(a.value(), "?>") != nullptr) {
                    document.remove_child(node);
                    break;
                }
            }
        }
        node = next;
    }
    pugi::xml_node first = document.first_child();
    if (first.type() == pugi::node_declaration) {
        if (pugi::xml_attribute encoding = first.attribute("encoding")) {
            encoding.set_value("UTF-8");
        }
    }
}

class PieceWriter final : public pugi::xml_writer {
public:
    explicit PieceWriter(XmlTextPieces& pieces) : pieces_(pieces) {}

    void write(const void* data, std::size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (pieces_.empty() || pieces_.back().size() == kXmlTextPieceBytes) {
                pieces_.emplace_back().reserve(kXmlTextPieceBytes);
            }
            std::string& piece = pieces_.back();
            const std::size_t n = std::min(size, kXmlTextPieceBytes - piece.size());
            piece.append(bytes, n);
            bytes += n;
            size -= n;
        }
    }

private:
    XmlTextPieces& pieces_;
};

// Elements this close to the top are written tag by tag and emptied child by child; deeper ones
// are written whole. Two levels reach the paragraphs and tables of a body, which is where the
// bulk of a part lies, for the cost of two small copies per part.
constexpr unsigned kReleasedLevels = 2;

// Writes node as the document's save would and empties it on the way. The tags come from a
// childless copy printed by pugixml itself, so they are its bytes exactly, escapes included.
void writeReleasing(pugi::xml_node node, unsigned levels, PieceWriter& writer) {
    const char* name = node.name();
    if (levels == 0 || node.type() != pugi::node_element || !node.first_child() || *name == 0) {
        node.print(writer, "", kWriteFlags, pugi::encoding_utf8);
        return;
    }
    std::string tags;
    {
        pugi::xml_document shell;
        pugi::xml_node copy = shell.append_child(name);
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            copy.append_copy(a);
        }
        StringWriter tagWriter(tags);
        copy.print(tagWriter, "", kWriteFlags | pugi::format_no_empty_element_tags,
                   pugi::encoding_utf8);
    }
    const std::size_t endLength = std::strlen(name) + 3;  // "</" name ">"
    writer.write(tags.data(), tags.size() - endLength);
    while (pugi::xml_node child = node.first_child()) {
        writeReleasing(child, levels - 1, writer);
        node.remove_child(child);
    }
    writer.write(tags.data() + tags.size() - endLength, endLength);
}

}  // namespace

std::string serializeXml(pugi::xml_document& document) {
    prepareDeclarations(document);
    std::string out;
    StringWriter writer(out);
    document.save(writer, "", kWriteFlags, pugi::encoding_utf8);
    return out;
}

XmlTextPieces serializeXmlReleasing(pugi::xml_document& document) {
    prepareDeclarations(document);
    XmlTextPieces pieces;
    PieceWriter writer(pieces);
    // A save writes the nodes before the first element, preceded by the default declaration when
    // none of them is a declaration; saving copies of just those nodes writes exactly that.
    pugi::xml_node node = document.first_child();
    {
        pugi::xml_document head;
        for (; node && node.type() != pugi::node_element; node = node.next_sibling()) {
            head.append_copy(node);
        }
        head.save(writer, "", kWriteFlags, pugi::encoding_utf8);
    }
    while (node) {
        const pugi::xml_node next = node.next_sibling();
        writeReleasing(node, kReleasedLevels, writer);
        document.remove_child(node);
        node = next;
    }
    return pieces;
}

void appendXmlEscaped(std::string& out, std::string_view bytes) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string_view entity;
        switch (bytes[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            default:
                continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(entity);
        run = i + 1;
    }
    out.append(bytes.substr(run));
}

bool isAllowedLinkTarget(std::string_view target) {
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = target.substr(0, colon);
    // Only three schemes pass, all plain letters, so a scheme with any other byte fails here.
    return detail::equalsIgnoreAsciiCase(scheme, "http") ||
           detail::equalsIgnoreAsciiCase(scheme, "https") ||
           detail::equalsIgnoreAsciiCase(scheme, "mailto");
}

bool isOn(pugi::xml_attribute attribute) {
    if (!attribute) return true;
    const std::string_view value(attribute.value());
    return !(value == "0" || value == "false" || value == "off");
}

pugi::xml_node unwrapElement(pugi::xml_node element) {
    std::vector<pugi::xml_attribute> declarations;
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (std::strncmp(attribute.name(), "xmlns", 5) == 0) declarations.push_back(attribute);
    }
    pugi::xml_node parent = element.parent();
    pugi::xml_node continueAt = element.next_sibling();
    pugi::xml_node firstMoved;
    while (pugi::xml_node child = element.first_child()) {
        if (child.type() == pugi::node_element) {
            for (pugi::xml_attribute declaration : declarations) {
                if (!child.attribute(declaration.name())) {
                    child.append_attribute(declaration.name()).set_value(declaration.value());
                }
            }
        }
        pugi::xml_node moved = parent.insert_move_before(child, element);
        if (!moved) {
            // A node the parent cannot hold is dropped rather than left to loop forever.
            element.remove_child(child);
            continue;
        }
        if (!firstMoved) firstMoved = moved;
    }
    parent.remove_child(element);
    return firstMoved ? firstMoved : continueAt;
}

}  // namespace tarnleaf::core
