// The Open Packaging Conventions layer: content types, relationships, kind detection and the
// main part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {

struct SanitizeContext;

struct ContentTypeMap {
    std::unordered_map<std::string, std::string> defaults;   // lower-cased extension -> type
    std::unordered_map<std::string, std::string> overrides;  // lower-cased part name -> type
    std::string mainPartName;  // first Override with a main-document type, no leading "/"
    DocumentKind mainKind = DocumentKind::NotADocument;
};

struct Relationship {
    std::string id;
    std::string type;
    std::string shortType;  // last segment of type, lower-cased
    std::string target;     // as written
    bool external = false;
    std::string targetPart;  // stored name of the entry an internal target resolves to, or empty
};

DocumentKind detectZipKind(ZipPackage& package, ContentTypeMap& map, OpenError& error);
[[nodiscard]] bool parseContentTypes(ZipPackage& package, ContentTypeMap& map, OpenError& error);
// An empty source names the package relationships (_rels/.rels).
[[nodiscard]] bool parseRelationships(ZipPackage& package, std::string_view source,
                                      std::vector<Relationship>& list, OpenError& error);
// Settles the main part and the core-properties part, and the result's kind.
[[nodiscard]] bool findMainPart(SanitizeContext& context);

std::string writeRelationshipsXml(const std::vector<Relationship>& list);

std::string relationshipsPathFor(std::string_view part);
std::string resolvePartTarget(std::string_view source, std::string_view target);
std::string percentDecode(std::string_view text);
std::string_view contentTypeOf(const ContentTypeMap& map, std::string_view part);
std::string partExtension(std::string_view part);
DocumentKind mainContentTypeKind(std::string_view contentType);
bool isXmlContentType(std::string_view contentType);
bool hasContentType(const ContentTypeMap& map, std::string_view contentType);
std::uint32_t countOverridesWithContentType(const ContentTypeMap& map,
                                            std::string_view contentType);

}  // namespace tarnleaf::core
