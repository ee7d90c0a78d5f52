// Settles which entry is the main document part, and the core-properties part, from the package
// relationships, falling back on the content types when the relationships do not name one.
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/sanitize_context.h"

namespace tarnleaf::core {

namespace {

constexpr std::string_view kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

}  // namespace

bool findMainPart(SanitizeContext& context) {
    std::vector<Relationship> relationships;
    if (!parseRelationships(context.package, {}, relationships, context.error)) return false;

    for (const Relationship& relationship : relationships) {
        if (relationship.external || relationship.targetPart.empty()) continue;
        if (relationship.shortType == "officedocument" && context.mainPartName.empty()) {
            const DocumentKind kind =
                mainContentTypeKind(contentTypeOf(context.contentTypes, relationship.targetPart));
            if (isWordPackageKind(kind)) {
                context.mainPartName = relationship.targetPart;
                context.mainRelationship = relationship;
            }
        } else if (relationship.shortType == "core-properties" && context.corePartName.empty()) {
            context.corePartName = relationship.targetPart;
            context.coreRelationship = relationship;
        }
    }

    if (context.mainPartName.empty() && !context.contentTypes.mainPartName.empty()) {
        // A package without a usable officeDocument relationship still opens when its content
        // types name the main part; the relationship the output needs is made up.
        // The same entry test as for relationship targets, so the main part can never be the
        // content types part or a relationships part.
        const ZipEntry* entry = context.package.findEntry(context.contentTypes.mainPartName);
        if (entry != nullptr && !entry->directory && entry->key != "[content_types].xml" &&
            !entry->key.ends_with(".rels")) {
            context.mainPartName = entry->name;
            Relationship& made = context.mainRelationship;
            made = Relationship{};
            made.id = "rId1";
            made.type = kOfficeDocumentType;
            made.shortType = "officedocument";
            made.target = entry->name;
            made.targetPart = entry->name;
        }
    }

    if (context.mainPartName.empty()) {
        return context.error.record(errors::kMissingMainPart, errors::kMissingMainPartMessage);
    }
    context.result.kind =
        mainContentTypeKind(contentTypeOf(context.contentTypes, context.mainPartName));
    return true;
}

}  // namespace tarnleaf::core
