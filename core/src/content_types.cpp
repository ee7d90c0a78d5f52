// [Content_Types].xml and kind detection. Part names and content types match in any letter case;
// the first Default or Override of a key wins.
#include <memory>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

// Decides what kind of document a ZIP holds and answers questions about the content types of its
// parts. Detection tries a short mimetype entry first and otherwise parses the content-types part,
// which fills the caller's map with defaults, overrides and the main part. The query functions
// below read only that map, so they give meaningful answers only once it has been filled. Keys are
// stored lower-cased, and part names also without leading slashes, so each lookup has to fold its
// argument the same way.
constexpr std::string_view kOdtMimetype = "application/vnd.oasis.opendocument.text";
// A real mimetype entry is one short line; anything longer is not worth reading.
constexpr std::uint64_t kMaxMimetypeBytes = 256;

// A missing attribute gives an empty view, not a null one. The view points into the parsed tree,
// so it must be copied before the part is destroyed.
std::string_view attributeValue(pugi::xml_node element, const char* name) {
    return element.attribute(name).value();
}

// Only trailing line ends and spaces are forgiven; a leading space or byte order mark makes the
// comparison fail.
bool isOdtMimetype(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text == kOdtMimetype;
}

}  // namespace

DocumentKind detectZipKind(ZipPackage& package, ContentTypeMap& map, OpenError& error) {
    if (const ZipEntry* mimetype = package.findEntry("mimetype");
        mimetype != nullptr && mimetype->uncompressedSize <= kMaxMimetypeBytes) {
        std::string text;
        if (package.readPart(*mimetype, text, error) && isOdtMimetype(text)) {
            return DocumentKind::Odt;
        }
    }
    // A failed mimetype read ends detection here, whereas an absent, oversized or different
    // mimetype records no error and falls through to the content types.
    if (error.failed()) return DocumentKind::NotADocument;
    if (!parseContentTypes(package, map, error)) return DocumentKind::NotADocument;
    return map.mainKind;
}

bool parseContentTypes(ZipPackage& package, ContentTypeMap& map, OpenError& error) {
    const ZipEntry* entry = package.findEntry("[Content_Types].xml");
    if (entry == nullptr) return true;  // the open then finds no main part
    auto part = std::make_unique<XmlPart>();
    if (!loadXmlPart(package, *entry, package.limits(), *part, error)) return false;

    const pugi::xml_node root = part->document.document_element();
    NamespaceScope scope;
    scope.pushDeclarations(root);
    const std::size_t inside = scope.size();
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        scope.pushDeclarations(child);
        const ResolvedName name = scope.resolveElement(child);
        // Dropping the child's declarations before any continue keeps them from leaking into its
        // siblings, while the root's stay in force.
        scope.truncate(inside);
        if (name.ns != NamespaceId::ContentTypes) continue;
        const std::string_view contentType = attributeValue(child, "ContentType");
        if (name.local == "Default") {
            map.defaults.try_emplace(detail::asciiLowered(attributeValue(child, "Extension")),
                                     contentType);
        } else if (name.local == "Override") {
            std::string_view partName = attributeValue(child, "PartName");
            // Both "/word/document.xml" and "//word/document.xml" become "word/document.xml", the
            // slashless form that findEntry expects.
            while (!partName.empty() && partName.front() == '/')
                partName.remove_prefix(1);
            map.overrides.try_emplace(detail::asciiLowered(partName), contentType);
            const DocumentKind kind = mainContentTypeKind(contentType);
            if (isWordPackageKind(kind) && map.mainKind == DocumentKind::NotADocument) {
                map.mainKind = kind;
                // Unlike the map key, this keeps the letter case as written.
                map.mainPartName = partName;
            }
        }
    }
    return true;
}

// The input is lowered but the literals are not, so a literal added here must be all lower case or
// it can never match.
DocumentKind mainContentTypeKind(std::string_view contentType) {
    const std::string lowered = detail::asciiLowered(contentType);
    if (lowered ==
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")
        return DocumentKind::Docx;
    if (lowered ==
        "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml")
        return DocumentKind::Dotx;
    if (lowered == "application/vnd.ms-word.document.macroenabled.main+xml")
        return DocumentKind::Docm;
    if (lowered == "application/vnd.ms-word.template.macroenabledtemplate.main+xml")
        return DocumentKind::Dotm;
    return DocumentKind::NotADocument;
}

// An override beats the extension's default, and an empty view means neither exists. The part name
// must come without a leading slash, and the result points into the map, so it lives no longer
// than the entry.
std::string_view contentTypeOf(const ContentTypeMap& map, std::string_view part) {
    if (const auto found = map.overrides.find(detail::asciiLowered(part));
        found != map.overrides.end()) {
        return found->second;
    }
    if (const auto found = map.defaults.find(partExtension(part)); found != map.defaults.end()) {
        return found->second;
    }
    return {};
}

std::string partExtension(std::string_view part) {
    const auto dot = part.rfind('.');
    if (dot == std::string_view::npos) return {};
    const auto slash = part.rfind('/');
    // A dot in a folder name is no extension: "a.b/c" gives an empty string, while "_rels/.rels"
    // gives "rels".
    if (slash != std::string_view::npos && slash > dot) return {};
    return detail::asciiLowered(part.substr(dot + 1));
}

// The suffix test also accepts types such as "image/svg+xml".
bool isXmlContentType(std::string_view contentType) {
    const std::string lowered = detail::asciiLowered(contentType);
    return lowered.ends_with("+xml") || lowered == "application/xml" || lowered == "text/xml";
}

// A declared default is enough for true, even if no part has that extension.
bool hasContentType(const ContentTypeMap& map, std::string_view contentType) {
    for (const auto& [key, value] : map.defaults) {
        if (detail::equalsIgnoreAsciiCase(value, contentType)) return true;
    }
    for (const auto& [key, value] : map.overrides) {
        if (detail::equalsIgnoreAsciiCase(value, contentType)) return true;
    }
    return false;
}

// Counts distinct part names, since repeated overrides of one name share a single map entry; parts
// typed only through a default are not included.
std::uint32_t countOverridesWithContentType(const ContentTypeMap& map,
                                            std::string_view contentType) {
    std::uint32_t count = 0;
    for (const auto& [key, value] : map.overrides) {
        if (detail::equalsIgnoreAsciiCase(value, contentType)) ++count;
    }
    return count;
}

}  // namespace tarnleaf::core
