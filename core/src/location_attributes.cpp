// The vocabulary of location attributes outside relationships.
#include "tarnleaf/core/location_attributes.h"

namespace tarnleaf::core {

using enum NamespaceId;

AttributeRole attributeRole(const ResolvedName& element, const ResolvedName& attribute) {
    // VML pictures, fills (the page background's among them), strokes and images: src is where
    // the picture is fetched from, o:href the file it was linked from and o:althref the
    // alternative one; an editor loads them when the shape is drawn.
    if (attribute.is(VmlOffice, "href") || attribute.is(VmlOffice, "althref")) {
        return AttributeRole::Location;
    }
    // The base64 package of a VML shape's DrawingML twin: its own relationships could name
    // remote pictures that nothing here rewrites, and the VML shape stays drawn without it.
    if (attribute.is(VmlOffice, "gfxdata")) return AttributeRole::Opaque;
    if (element.ns == Vml || element.ns == VmlOffice) {
        if (attribute.is(None, "src") || attribute.is(None, "althref")) {
            return AttributeRole::Location;
        }
        if (attribute.is(None, "href")) {
            // On a picture or a fill href names the image; on a shape it is where a click goes.
            const bool picture = element.local == "imagedata" || element.local == "fill" ||
                                 element.local == "stroke" || element.local == "image";
            return picture ? AttributeRole::Location : AttributeRole::ClickTarget;
        }
        return AttributeRole::Other;
    }
    // Where the schema library of the settings says a schema and its manifest can be fetched
    // from. The schema's name (sl:uri) stays: it only names a vocabulary.
    if (element.is(SchemaLibrary, "schema") && (attribute.is(SchemaLibrary, "schemaLocation") ||
                                                attribute.is(SchemaLibrary, "manifestLocation"))) {
        return AttributeRole::Location;
    }
    // A frame's source document in a frameset (webSettings), when written as a value rather than
    // through a relationship.
    if (element.is(Wordprocessing, "sourceFileName") && attribute.is(Wordprocessing, "val")) {
        return AttributeRole::Location;
    }
    return AttributeRole::Other;
}

bool namesLocation(std::string_view value) {
    for (const char c : value) {
        if (static_cast<unsigned char>(c) > 0x20) return true;
    }
    return false;
}

}  // namespace tarnleaf::core
