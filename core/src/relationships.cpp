// Relationships parts. A target is only trusted once it names an existing, ordinary entry: never
// a directory, the content types part or another relationships part.
#include <memory>
#include <unordered_set>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

constexpr std::string_view kPackageRelationshipsPart = "_rels/.rels";

// Yields -1 for a byte that is not a hex digit, so callers must test the sign before doing
// arithmetic with the result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lower-cased text after the last slash: a type ending in "/relationships/Image" gives
// "image", a type without a slash is kept whole, and one ending in a slash gives an empty string.
std::string shortTypeOf(std::string_view type) {
    const auto slash = type.rfind('/');
    return detail::asciiLowered(slash == std::string_view::npos ? type : type.substr(slash + 1));
}

bool isOrdinaryPart(const ZipEntry& entry) {
    // Keys are lower-cased when the package is opened, so these lower-case literals match whatever
    // spelling the archive uses.
    return !entry.directory && entry.key != "[content_types].xml" && !entry.key.ends_with(".rels");
}

const ZipEntry* findTarget(const ZipPackage& package, std::string_view name) {
    return name.empty() ? nullptr : package.findEntry(name);
}

// The stored name of the entry an internal target names, or empty. The percent-decoded form is
// tried first; the target as written is the fallback for names that really contain "%".
std::string resolveTargetPart(const ZipPackage& package, std::string_view source,
                              std::string_view target) {
    // Decoding comes before path resolution so that an escaped ".." or slash takes part in it like
    // a plain one. The written form is tried only when the decoded one finds no entry; an entry
    // that is found but is not ordinary ends the search.
    const ZipEntry* entry = findTarget(package, resolvePartTarget(source, percentDecode(target)));
    if (entry == nullptr) entry = findTarget(package, resolvePartTarget(source, target));
    if (entry == nullptr || !isOrdinaryPart(*entry)) return {};
    return entry->name;
}

}  // namespace

// Appends to list and leaves what it already holds. An empty source means the package itself. A
// package without the relationships part is a success that adds nothing; false comes only from a
// failed load, which has filled in error.
bool parseRelationships(ZipPackage& package, std::string_view source,
                        std::vector<Relationship>& list, OpenError& error) {
    const std::string partName =
        source.empty() ? std::string(kPackageRelationshipsPart) : relationshipsPathFor(source);
    const ZipEntry* entry = package.findEntry(partName);
    if (entry == nullptr) return true;
    auto part = std::make_unique<XmlPart>();
    if (!loadXmlPart(package, *entry, package.limits(), *part, error)) return false;

    const pugi::xml_node root = part->document.document_element();
    NamespaceScope scope;
    scope.pushDeclarations(root);
    const std::size_t inside = scope.size();
    // The set holds views into the parsed document, which works because part outlives the loop.
    std::unordered_set<std::string_view> ids;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        scope.pushDeclarations(child);
        const ResolvedName name = scope.resolveElement(child);
        // Declarations made on one child must not reach its siblings, so the scope drops back to
        // the root's own as soon as the name is resolved.
        scope.truncate(inside);
        if (name.local != "Relationship" ||
            (name.ns != NamespaceId::PackageRelationships && name.ns != NamespaceId::None)) {
            continue;
        }
        const std::string_view id = child.attribute("Id").value();
        if (id.empty() || !ids.insert(id).second) continue;  // the first of an Id wins

        Relationship relationship;
        relationship.id = id;
        relationship.type = child.attribute("Type").value();
        relationship.shortType = shortTypeOf(relationship.type);
        relationship.target = child.attribute("Target").value();
        relationship.external =
            detail::equalsIgnoreAsciiCase(child.attribute("TargetMode").value(), "external");
        // External targets keep targetPart as it was constructed, since they are not looked up in
        // the package.
        if (!relationship.external) {
            relationship.targetPart = resolveTargetPart(package, source, relationship.target);
        }
        list.push_back(std::move(relationship));
    }
    return true;
}

// The slash stays with the folder: "word/document.xml" gives "word/_rels/document.xml.rels", and
// "document.xml" gives "_rels/document.xml.rels".
std::string relationshipsPathFor(std::string_view part) {
    const auto slash = part.rfind('/');
    std::string path;
    if (slash == std::string_view::npos) {
        path = "_rels/";
        path += part;
    } else {
        path = part.substr(0, slash + 1);
        path += "_rels/";
        path += part.substr(slash + 1);
    }
    path += ".rels";
    return path;
}

// Works on text alone and does not check that the entry exists. From source "word/document.xml",
// "../media/a.png" becomes "word/../media/a.png" and then "media/a.png", while "/media/a.png"
// ignores the source folder. An empty result means the target names nothing.
std::string resolvePartTarget(std::string_view source, std::string_view target) {
    if (const auto cut = target.find_first_of("?#"); cut != std::string_view::npos) {
        target = target.substr(0, cut);
    }
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = target.substr(1);
    } else {
        const auto slash = source.rfind('/');
        if (slash != std::string_view::npos) path = source.substr(0, slash + 1);
        path += target;
    }

    std::vector<std::string_view> kept;
    const std::string_view all(path);
    std::size_t start = 0;
    // The <= lets an empty path or a trailing slash yield one last empty segment, which is
    // skipped; start then passes the end and the loop stops. The kept segments are views into
    // path, so path must not change before they are joined.
    while (start <= all.size()) {
        auto end = all.find('/', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view segment = all.substr(start, end - start);
        if (segment == "..") {
            // Climbing above the package root names nothing.
            if (kept.empty()) return {};
            kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }

    std::string result;
    for (const auto segment : kept) {
        if (!result.empty()) result += '/';
        result += segment;
    }
    return result;
}

// One pass only: "%2520" becomes "%20", not a space. A "%" without two hex digits after it is
// copied unchanged, so malformed escapes are not an error.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Writes the entries in list order. The short type and resolved part are left out because parsing
// derives them again from Type and Target.
std::string writeRelationshipsXml(const std::vector<Relationship>& list) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Relationship& relationship : list) {
        out += "<Relationship Id=\"";
        appendXmlEscaped(out, relationship.id);
        out += "\" Type=\"";
        appendXmlEscaped(out, relationship.type);
        out += "\" Target=\"";
        appendXmlEscaped(out, relationship.target);
        out += relationship.external ? "\" TargetMode=\"External\"/>" : "\"/>";
    }
    out += "</Relationships>";
    return out;
}

}  // namespace tarnleaf::core
