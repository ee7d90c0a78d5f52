// Feeds arbitrary bytes to the XML loader. A part that loads must serialise to text that loads
// again and serialises to the same text; the namespace helpers must walk any accepted tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tarnleaf/core/xml.h"

namespace {

using tarnleaf::core::NamespaceId;
using tarnleaf::core::NamespaceScope;

void trap(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Recursion is safe: only trees that passed the depth check get here.
void walk(NamespaceScope& scope, pugi::xml_node element) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    (void)scope.resolveElement(element);
    for (pugi::xml_attribute attribute : element.attributes()) {
        (void)scope.resolveAttribute(attribute);
    }
    (void)tarnleaf::core::findChild(scope, element, NamespaceId::Wordprocessing, "p");
    (void)tarnleaf::core::findAttribute(scope, element, NamespaceId::Relationships, "id");
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) walk(scope, child);
    }
    scope.truncate(saved);
    if (scope.size() != saved) trap("scope not restored");
}

// pugixml's encoding sniffing also takes an attribute such as xmlnsencoding for the encoding,
// which the writer (rightly) leaves alone; such a declaration may decode differently next time.
bool hasOnlyStandardDeclaration(const pugi::xml_document& document) {
    const pugi::xml_node first = document.first_child();
    if (first.type() != pugi::node_declaration) return true;
    for (pugi::xml_attribute attribute : first.attributes()) {
        const std::string_view name = attribute.name();
        if (name != "version" && name != "encoding" && name != "standalone") return false;
    }
    return true;
}

std::unique_ptr<tarnleaf::core::XmlPart> load(std::string text, tarnleaf::core::OpenError& error) {
    auto part = std::make_unique<tarnleaf::core::XmlPart>();
    part->text = std::move(text);
    if (!tarnleaf::core::parseXmlPart(*part, tarnleaf::core::OpenLimits{}, error)) return nullptr;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnleaf::core::OpenError error;
    auto part = load(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!part) {
        if (!error.failed()) trap("refusal without an error");
        return 0;
    }
    if (error.failed()) trap("success with an error");

    NamespaceScope scope;
    walk(scope, part->document.document_element());
    if (scope.size() != 0) trap("scope left non-empty");
    (void)tarnleaf::core::hasDescendant(scope, part->document.document_element(), NamespaceId::Math,
                                        "oMath");

    const std::string first = tarnleaf::core::serializeXml(part->document);
    tarnleaf::core::OpenError again;
    auto reparsed = load(first, again);
    if (!reparsed) trap("serialised part does not load again");
    // The first write may still normalise the source (a "&#0;" reference ends its text node, which
    // then writes as an empty element), so stability is required from the second write on.
    const std::string second = tarnleaf::core::serializeXml(reparsed->document);
    if (hasOnlyStandardDeclaration(part->document)) {
        tarnleaf::core::OpenError fourth;
        auto settled = load(second, fourth);
        if (!settled) trap("rewritten part does not load again");
        if (tarnleaf::core::serializeXml(settled->document) != second) {
            trap("serialising is unstable");
        }
    }

    // Unwrapping the root's first element child must keep a loadable document.
    pugi::xml_node root = reparsed->document.document_element();
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            (void)tarnleaf::core::unwrapElement(child);
            break;
        }
    }
    tarnleaf::core::OpenError third;
    if (!load(tarnleaf::core::serializeXml(reparsed->document), third)) {
        trap("unwrapped part does not load again");
    }
    return 0;
}
