// Builds minimal OOXML packages for tests on top of ZipBuilder: [Content_Types].xml, the package
// relationships, a main document part, and any extra parts with their relationships.
//
//   std::string zip = DocxBuilder().body("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>").build();
//
//   DocxBuilder b;
//   b.addPart("word/styles.xml", stylesXml, kStylesContentType);
//   b.addRelationship("word/document.xml", "rId5", relType("styles"), "styles.xml");
//   b.mainKind(DocumentKind::Docm);
//   ZipBuilder zip = b.toZip();  // to lie about an entry before building
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/open_result.h"
#include "zip_builder.h"

namespace tarnleaf::testing {

inline constexpr std::string_view kWordNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWordStrictNamespace =
    "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";

inline constexpr std::string_view kDocxContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr std::string_view kDotxContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
inline constexpr std::string_view kDocmContentType =
    "application/vnd.ms-word.document.macroEnabled.main+xml";
inline constexpr std::string_view kDotmContentType =
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
inline constexpr std::string_view kSettingsContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
inline constexpr std::string_view kCorePropertiesContentType =
    "application/vnd.openxmlformats-package.core-properties+xml";

// The main-document content type of a Word kind (docx for any other kind).
std::string_view mainContentTypeFor(core::DocumentKind kind);

// "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + shortName, for example
// relType("styles"), relType("officeDocument"), relType("image").
std::string relType(std::string_view shortName);
// The core-properties relationship type, which lives under the package namespace.
std::string corePropertiesRelType();

// A w:document with the w, r, wp, a, pic, m, v, o, mc, w14 and wps prefixes declared
// (Transitional URIs) and bodyXml inside w:body.
std::string wordDocumentXml(std::string_view bodyXml);

class DocxBuilder {
public:
    struct Part {
        std::string name;
        std::string data;
        bool stored = false;
    };
    struct Override {
        std::string partName;  // written as given: include the leading "/"
        std::string contentType;
    };
    struct Default {
        std::string extension;
        std::string contentType;
    };
    struct Rel {
        std::string source;  // "" for the package relationships
        std::string id;
        std::string type;
        std::string target;
        bool external = false;
    };

    // Starts as a docx: word/document.xml holding one "Hello" paragraph, Defaults for rels and
    // xml, an Override for the main part, and the package relationship rId1 to it.
    DocxBuilder();

    // Main part name without a leading "/"; the Override and the package relationship follow it.
    DocxBuilder& mainPart(std::string name);
    // Sets the main part's content type from a kind, or as written.
    DocxBuilder& mainKind(core::DocumentKind kind);
    DocxBuilder& mainContentType(std::string contentType);
    // Main part content: the whole XML text, or a body wrapped by wordDocumentXml.
    DocxBuilder& documentXml(std::string xml);
    DocxBuilder& body(std::string_view bodyXml);

    // An extra part; with a content type an Override "/" + name is added for it.
    DocxBuilder& addPart(std::string name, std::string data, std::string_view contentType = {});
    DocxBuilder& addStoredPart(std::string name, std::string data,
                               std::string_view contentType = {});
    DocxBuilder& addDefault(std::string extension, std::string contentType);
    DocxBuilder& addOverride(std::string partName, std::string contentType);
    // A relationship of source ("" = the package); its relationships part is generated.
    DocxBuilder& addRelationship(std::string source, std::string id, std::string type,
                                 std::string target, bool external = false);

    // Leave out generated pieces, or replace them with exact text.
    DocxBuilder& withoutContentTypes();
    DocxBuilder& withoutPackageRelationships();
    DocxBuilder& withoutMainPartRelationship();  // no rId1 package relationship
    DocxBuilder& withoutMainOverride();          // no Override for the main part
    DocxBuilder& contentTypesXml(std::string xml);
    DocxBuilder& packageRelationshipsXml(std::string xml);

    // The generated texts, for tests that want to edit them.
    std::string generatedContentTypesXml() const;
    std::string generatedRelationshipsXml(std::string_view source) const;

    // Entries in order: [Content_Types].xml, _rels/.rels, the main part, extra parts, then the
    // relationships parts of other sources. All deflated except stored extra parts.
    ZipBuilder toZip() const;
    std::string build() const { return toZip().build(); }

private:
    std::string mainPart_ = "word/document.xml";
    std::string mainContentType_;
    std::string documentXml_;
    std::vector<Part> parts_;
    std::vector<Default> defaults_;
    std::vector<Override> overrides_;
    std::vector<Rel> relationships_;
    bool contentTypes_ = true;
    bool packageRelationships_ = true;
    bool mainRelationship_ = true;
    bool mainOverride_ = true;
    std::string contentTypesText_;          // replaces the generated text when non-empty
    std::string packageRelationshipsText_;  // same
};

}  // namespace tarnleaf::testing
