// Small XML fragments for the tests of the tree walks. A fragment is placed in the body of a
// WordprocessingML document that declares the usual prefixes, parsed with the real part loader,
// and after the walk the body is serialised again so two trees compare as text.
//
//   WalkDocument doc = parseBody("<w:p><w:ins><w:r><w:t>x</w:t></w:r></w:ins></w:p>");
//   (void)pruneReferences(doc.document(), {});
//   EXPECT_EQ(doc.body(), canonicalBody("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "tarnleaf/core/xml.h"

namespace tarnleaf::testing {

inline constexpr std::string_view kWalkNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")"
    R"( xmlns:cx="http://schemas.microsoft.com/office/drawing/2014/chartex")"
    R"( xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram")"
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml")"
    R"( xmlns:o="urn:schemas-microsoft-com:office:office")"
    R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")"
    R"( xmlns:asvg="http://schemas.microsoft.com/office/drawing/2016/SVG/main")"
    R"( xmlns:lc="http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas")";

inline std::string wrapBody(std::string_view body) {
    std::string text = "<w:document";
    text += kWalkNamespaces;
    text += "><w:body>";
    text += body;
    text += "</w:body></w:document>";
    return text;
}

// One parsed test document; the DOM lives in the part it was parsed into.
class WalkDocument {
public:
    explicit WalkDocument(std::string text) : part_(std::make_unique<core::XmlPart>()) {
        part_->text = std::move(text);
        core::OpenError error;
        if (!core::parseXmlPart(*part_, core::OpenLimits{}, error)) {
            ADD_FAILURE() << "fixture does not parse: " << error.code();
        }
    }

    pugi::xml_document& document() { return part_->document; }

    // The children of w:body, serialised without formatting.
    std::string body() const {
        std::string out;
        core::StringWriter writer(out);
        const pugi::xml_node body = part_->document.document_element().first_child();
        for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling()) {
            child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
        }
        return out;
    }

    std::string whole() { return core::serializeXml(part_->document); }

private:
    std::unique_ptr<core::XmlPart> part_;
};

inline WalkDocument parseBody(std::string_view body) {
    return WalkDocument(wrapBody(body));
}

// A fragment as the walks' output would serialise it, for comparison with WalkDocument::body.
inline std::string canonicalBody(std::string_view body) {
    return parseBody(body).body();
}

}  // namespace tarnleaf::testing
