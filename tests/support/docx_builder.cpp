/*
 * Collects the pieces of a small Word package and turns them into zip entries. The setters record
 * state and return the builder, so calls chain; the content types and relationships XML is written
 * from the recorded lists when toZip runs, and settings may therefore come in mixed order. Where
 * two setters write the same field, the later call wins. Building is const, so one builder can be
 * built, changed and built again.
 */
#include "docx_builder.h"

#include <algorithm>

namespace tarnleaf::testing {
namespace {

// Escapes what may appear in an attribute value written by the builder.
std::string escaped(std::string_view text) {
    // One pass over the input, so the ampersand of a replacement is not escaped a second time.
    // Apostrophes pass through, which is fine because the generated attributes are in double
    // quotes.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A relationships part lives in a _rels folder beside its source: "word/document.xml" gives
// "word/_rels/document.xml.rels", and "a.xml", having no folder, gives "_rels/a.xml.rels". The
// empty source stands for the package itself.
std::string relsPathOf(std::string_view source) {
    if (source.empty()) return "_rels/.rels";
    const auto slash = source.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(source) + ".rels";
    return std::string(source.substr(0, slash + 1)) + "_rels/" +
           std::string(source.substr(slash + 1)) + ".rels";
}

}  // namespace

std::string_view mainContentTypeFor(core::DocumentKind kind) {
    switch (kind) {
        case core::DocumentKind::Dotx:
            return kDotxContentType;
        case core::DocumentKind::Docm:
            return kDocmContentType;
        case core::DocumentKind::Dotm:
            return kDotmContentType;
        default:
            return kDocxContentType;
    }
}

std::string relType(std::string_view shortName) {
    return std::string(kRelationshipsNamespace) + "/" + std::string(shortName);
}

std::string corePropertiesRelType() {
    return "http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties";
}

std::string wordDocumentXml(std::string_view bodyXml) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document"
        " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
        " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
        " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
        " xmlns:v=\"urn:schemas-microsoft-com:vml\""
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
        " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
        " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
        " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
        "<w:body>";
    // The body goes in unescaped and unchecked, so it must be well-formed markup for the result to
    // be well-formed.
    out += bodyXml;
    out += "</w:body></w:document>";
    return out;
}

DocxBuilder::DocxBuilder() : mainContentType_(kDocxContentType) {
    body("<w:p><w:r><w:t>Hello</w:t></w:r></w:p>");
    // These share the list addDefault appends to, so adding "xml" again writes a second Default
    // element instead of replacing this one.
    defaults_.push_back({"rels", std::string(kRelationshipsContentType)});
    defaults_.push_back({"xml", "application/xml"});
}

DocxBuilder& DocxBuilder::mainPart(std::string name) {
    mainPart_ = std::move(name);
    return *this;
}

DocxBuilder& DocxBuilder::mainKind(core::DocumentKind kind) {
    mainContentType_ = mainContentTypeFor(kind);
    return *this;
}

DocxBuilder& DocxBuilder::mainContentType(std::string contentType) {
    mainContentType_ = std::move(contentType);
    return *this;
}

DocxBuilder& DocxBuilder::documentXml(std::string xml) {
    documentXml_ = std::move(xml);
    return *this;
}

DocxBuilder& DocxBuilder::body(std::string_view bodyXml) {
    // Replaces the whole document text, including anything set earlier through documentXml.
    documentXml_ = wordDocumentXml(bodyXml);
    return *this;
}

DocxBuilder& DocxBuilder::addPart(std::string name, std::string data,
                                  std::string_view contentType) {
    // Has to come before the next line, which moves name away. "word/styles.xml" is recorded as
    // "/word/styles.xml"; without a content type the part depends on a Default for its extension.
    if (!contentType.empty()) overrides_.push_back({"/" + name, std::string(contentType)});
    parts_.push_back({std::move(name), std::move(data), false});
    return *this;
}

DocxBuilder& DocxBuilder::addStoredPart(std::string name, std::string data,
                                        std::string_view contentType) {
    addPart(std::move(name), std::move(data), contentType);
    // addPart appends exactly one part, so back() is the one just added.
    parts_.back().stored = true;
    return *this;
}

DocxBuilder& DocxBuilder::addDefault(std::string extension, std::string contentType) {
    defaults_.push_back({std::move(extension), std::move(contentType)});
    return *this;
}

DocxBuilder& DocxBuilder::addOverride(std::string partName, std::string contentType) {
    overrides_.push_back({std::move(partName), std::move(contentType)});
    return *this;
}

DocxBuilder& DocxBuilder::addRelationship(std::string source, std::string id, std::string type,
                                          std::string target, bool external) {
    // The values follow the field order of Rel. Ids are not checked for duplicates: "rId1" on the
    // empty source repeats the id generated for the main part.
    relationships_.push_back(
        {std::move(source), std::move(id), std::move(type), std::move(target), external});
    return *this;
}

DocxBuilder& DocxBuilder::withoutContentTypes() {
    // toZip tests this flag first, so the entry is left out even when contentTypesXml has supplied
    // a text.
    contentTypes_ = false;
    return *this;
}

DocxBuilder& DocxBuilder::withoutPackageRelationships() {
    // Relationships recorded for the empty source then appear nowhere, because toZip skips that
    // source when it writes the other relationships parts.
    packageRelationships_ = false;
    return *this;
}

DocxBuilder& DocxBuilder::withoutMainPartRelationship() {
    // Affects the generated text; a text given to packageRelationshipsXml is written as it is.
    mainRelationship_ = false;
    return *this;
}

DocxBuilder& DocxBuilder::withoutMainOverride() {
    mainOverride_ = false;
    return *this;
}

DocxBuilder& DocxBuilder::contentTypesXml(std::string xml) {
    // An empty string means "not set" to toZip, so passing one brings the generated text back.
    contentTypesText_ = std::move(xml);
    return *this;
}

DocxBuilder& DocxBuilder::packageRelationshipsXml(std::string xml) {
    packageRelationshipsText_ = std::move(xml);
    return *this;
}

std::string DocxBuilder::generatedContentTypesXml() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types xmlns=\"";
    out += kContentTypesNamespace;
    out += "\">";
    for (const Default& d : defaults_) {
        out += "<Default Extension=\"" + escaped(d.extension) + "\" ContentType=\"" +
               escaped(d.contentType) + "\"/>";
    }
    // mainPart_ is kept without a leading slash, so it is added here, while the names in
    // overrides_ already carry their own.
    if (mainOverride_) {
        out += "<Override PartName=\"/" + escaped(mainPart_) + "\" ContentType=\"" +
               escaped(mainContentType_) + "\"/>";
    }
    for (const Override& o : overrides_) {
        out += "<Override PartName=\"" + escaped(o.partName) + "\" ContentType=\"" +
               escaped(o.contentType) + "\"/>";
    }
    out += "</Types>";
    return out;
}

std::string DocxBuilder::generatedRelationshipsXml(std::string_view source) const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"";
    out += kPackageRelationshipsNamespace;
    out += "\">";
    auto write = [&out](std::string_view id, std::string_view type, std::string_view target,
                        bool external) {
        out += "<Relationship Id=\"" + escaped(id) + "\" Type=\"" + escaped(type) + "\" Target=\"" +
               escaped(target) + "\"";
        // An absent TargetMode means internal in the package format, so nothing is written for
        // targets inside the package.
        if (external) out += " TargetMode=\"External\"";
        out += "/>";
    };
    // This relationship belongs to the package alone. Its target has no leading slash and resolves
    // against the package root.
    if (source.empty() && mainRelationship_) {
        write("rId1", relType("officeDocument"), mainPart_, false);
    }
    for (const Rel& r : relationships_) {
        // Sources are compared as exact strings, so "word/document.xml" and "/word/document.xml"
        // count as two. A source with no match yields an empty Relationships element.
        if (r.source == source) write(r.id, r.type, r.target, r.external);
    }
    out += "</Relationships>";
    return out;
}

ZipBuilder DocxBuilder::toZip() const {
    ZipBuilder zip;
    if (contentTypes_) {
        zip.add("[Content_Types].xml",
                contentTypesText_.empty() ? generatedContentTypesXml() : contentTypesText_);
    }
    if (packageRelationships_) {
        zip.add("_rels/.rels", packageRelationshipsText_.empty() ? generatedRelationshipsXml("")
                                                                 : packageRelationshipsText_);
    }
    // The main part has no switch to leave it out; the without methods drop just what points to it
    // or describes it.
    zip.add(mainPart_, documentXml_);
    for (const Part& p : parts_) {
        if (p.stored) {
            zip.addStored(p.name, p.data);
        } else {
            zip.add(p.name, p.data);
        }
    }
    // Gathers each source once, in order of first use, so that all its relationships land in one
    // part: sources A, B, A give two parts, A then B.
    std::vector<std::string> sources;
    for (const Rel& r : relationships_) {
        if (!r.source.empty() &&
            std::find(sources.begin(), sources.end(), r.source) == sources.end()) {
            sources.push_back(r.source);
        }
    }
    for (const std::string& source : sources) {
        // The source need not exist as a part, which lets a test describe relationships of
        // something absent. A part added by hand under the same name is not replaced; both are
        // handed to the zip.
        zip.add(relsPathOf(source), generatedRelationshipsXml(source));
    }
    return zip;
}

}  // namespace tarnleaf::testing
