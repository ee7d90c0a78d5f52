/*
 * Lists the attributes in a package whose values point to something that could be loaded from
 * outside it. Each entry that parses as XML is walked element by element, with a namespace scope
 * that lets names be compared by namespace and not by prefix. A value is first judged by its look,
 * then exceptions for links, identifiers and shown text decide whether it becomes a finding.
 */
#include "package_scan.h"

#include <pugixml.hpp>

#include <cstring>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/xml.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::testing {

namespace {

using core::NamespaceId;
using core::ResolvedName;

std::string_view trimmed(std::string_view value) {
    // Cuts control characters as well as spaces. Without the cast, bytes of non-ASCII text would
    // be negative where char is signed and would be cut too.
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20)
        value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20)
        value.remove_suffix(1);
    return value;
}

bool isClickableLink(std::string_view value) {
    // Schemes are matched in any letter case. Leading blanks are not removed here, so a caller
    // that wants them ignored trims first.
    const std::string lowered = core::detail::asciiLowered(value);
    return lowered.starts_with("http:") || lowered.starts_with("https:") ||
           lowered.starts_with("mailto:");
}

bool isInert(const ResolvedName& element, const ResolvedName& attribute) {
    using enum NamespaceId;
    // Tests on local accept the attribute in any namespace, while the is() calls also require a
    // particular one.
    const std::string_view local = attribute.local;
    // Alternative text and tooltips are shown, never loaded.
    if (local == "descr" || local == "title" || local == "tooltip") return true;
    // Identifiers that happen to be URIs: drawing data kinds, extension kinds, relationship types.
    if ((element.is(DrawingMain, "graphicData") || element.local == "ext") && local == "uri") {
        return true;
    }
    if (element.is(PackageRelationships, "Relationship") && local == "Type") return true;
    if (element.is(SchemaLibrary, "schema") && attribute.is(SchemaLibrary, "uri")) return true;
    if (element.is(Wordprocessing, "compatSetting") && attribute.is(Wordprocessing, "uri")) {
        return true;
    }
    // Schema names and data-binding paths name vocabularies, not places.
    if (element.is(Wordprocessing, "customXml") && attribute.is(Wordprocessing, "uri")) return true;
    if (element.is(Wordprocessing, "attachedSchema") && attribute.is(Wordprocessing, "val")) {
        return true;
    }
    if (element.is(Wordprocessing, "dataBinding") &&
        (attribute.is(Wordprocessing, "xpath") || attribute.is(Wordprocessing, "prefixMappings"))) {
        return true;
    }
    // Font names are looked up among installed fonts.
    if (element.ns == DrawingMain && local == "typeface") return true;
    // Covers every attribute of these two elements, not just the one with the font name.
    if (element.is(Wordprocessing, "rFonts") || element.is(Wordprocessing, "font")) return true;
    return false;
}

void scanElement(core::NamespaceScope& scope, pugi::xml_node element, const std::string& part,
                 std::vector<std::string>& findings) {
    // The mark is taken before the declarations are pushed and lives until the children are
    // scanned. The push must precede resolveElement, since an element may use a prefix it declares
    // itself.
    core::ScopeMark mark(scope);
    scope.pushDeclarations(element);
    const ResolvedName name = scope.resolveElement(element);
    const bool relationship = name.is(NamespaceId::PackageRelationships, "Relationship");
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view raw = attribute.name();
        // Namespace declarations hold URIs that would look like addresses.
        if (raw == "xmlns" || raw.starts_with("xmlns:")) continue;
        const std::string_view value = attribute.value();
        const ResolvedName attributeName = scope.resolveAttribute(attribute);
        bool address = looksLikeAddress(value);
        if (relationship && attributeName.is(NamespaceId::None, "Target")) {
            // Any external target is outside the package, address-like or not.
            const std::string_view mode = element.attribute("TargetMode").value();
            const std::string_view type = element.attribute("Type").value();
            const bool external = mode == "External";
            const bool keptLink =
                external && type.ends_with("/hyperlink") && isClickableLink(value);
            // Overrides the guess from looksLikeAddress in both directions.
            address = external && !keptLink;
        } else if (address && name.ns == NamespaceId::Vml &&
                   attributeName.is(NamespaceId::None, "href")) {
            // A web or mail link on a shape waits for a click, so it passes; a file or share path
            // is still reported. Trimming matches what looksLikeAddress did.
            address = !isClickableLink(trimmed(value));
        } else if (address && isInert(name, attributeName)) {
            address = false;
        }
        if (address) {
            findings.push_back(part + ": " + element.name() + "/@" + std::string(raw) + " = " +
                               std::string(value));
        }
    }
    // Recurses once per nesting level, passing over text and other nodes that are not elements.
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) scanElement(scope, child, part, findings);
    }
}

}  // namespace

bool looksLikeAddress(std::string_view value) {
    const std::string text = core::detail::asciiLowered(trimmed(value));
    // Searched anywhere in the value, because url( can sit inside a longer style such as
    // "fill:url(x)".
    if (text.find("://") != std::string::npos || text.find("url(") != std::string::npos) {
        return true;
    }
    // The last four are pairs of slashes and backslashes in each mix, which start network paths or
    // addresses without a scheme.
    for (const std::string_view prefix :
         {"http:", "https:", "ftp:", "file:", "smb:", "mhtml:", "\\\\", "//", "\\/", "/\\"}) {
        if (text.starts_with(prefix)) return true;
    }
    // A drive path: C:\x or C:/x.
    return text.size() >= 3 && text[0] >= 'a' && text[0] <= 'z' && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

std::vector<std::string> findLoadableAddresses(std::string_view package) {
    std::vector<std::string> findings;
    const core::OpenLimits limits;
    core::OpenError error;
    core::ZipPackage zip(package, limits);
    // Returned as a finding, so a test that expects an empty list cannot pass on a package that
    // was never scanned.
    if (!zip.open(error)) return {"the package does not open: " + error.code()};
    for (const core::ZipEntry& entry : zip.entries()) {
        std::string data;
        if (!zip.readPart(entry, data, error)) {
            findings.push_back(entry.name + ": cannot be read");
            continue;
        }
        pugi::xml_document document;
        // Entries that are not XML, such as pictures, are skipped without a finding.
        if (!document.load_buffer(data.data(), data.size(), pugi::parse_default)) continue;
        // A fresh scope per entry keeps prefixes of one part from resolving names in the next.
        core::NamespaceScope scope;
        if (const pugi::xml_node root = document.document_element()) {
            scanElement(scope, root, entry.name, findings);
        }
    }
    return findings;
}

}  // namespace tarnleaf::testing
