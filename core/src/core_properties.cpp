// Title and creator for the report, and the core-properties part carried into the package.
#include <string>
#include <string_view>
#include <unordered_set>

#include "tarnleaf/core/fields.h"
#include "tarnleaf/core/outline.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/reference_pruner.h"
#include "tarnleaf/core/sanitize_context.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {
// Pulls the title and creator out of the package's core-properties part into the result, then
// cleans that part and hands it over as the core output. Values are read from the parsed tree
// before references and risky fields are stripped, and the stripped tree is what gets serialized.
// A missing or non-XML part is skipped without error; a part that fails to load stops the work.
constexpr std::size_t kPropertyCap = 1024;
}  // namespace

bool sanitizeCoreProperties(SanitizeContext& context) {
    if (context.corePartName.empty()) return true;
    const std::string_view contentType = contentTypeOf(context.contentTypes, context.corePartName);
    if (!isXmlContentType(contentType)) return true;
    const ZipEntry* entry = context.package.findEntry(context.corePartName);
    if (entry == nullptr) return true;  // findMainPart only names parts that exist

    XmlPart part;
    if (!loadXmlPart(context.package, *entry, context.limits, part, context.error)) return false;

    const pugi::xml_node root = part.document.document_element();
    NamespaceScope scope;
    scope.pushDeclarations(root);
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::size_t saved = scope.size();
        // The child's own xmlns declarations must be in scope to resolve its prefix, and are
        // dropped again so they do not leak to its siblings.
        scope.pushDeclarations(child);
        const ResolvedName name = scope.resolveElement(child);
        scope.truncate(saved);
        std::string* target = nullptr;
        if (name.is(NamespaceId::DublinCore, "title")) {
            target = &context.result.title;
        } else if (name.is(NamespaceId::DublinCore, "creator")) {
            target = &context.result.creator;
        }
        // The first non-empty value wins: an empty title lets a later one fill in, while a
        // duplicate after a filled one is ignored.
        if (target != nullptr && target->empty()) {
            *target = normalizeText(child.child_value(), kPropertyCap);
        }
    }

    // Core properties may not refer to anything: no relationship id is allowed.
    const std::unordered_set<std::string> noAllowedIds;
    pruneReferences(part.document, noAllowedIds);
    removeDangerousFields(part.document);

    context.coreOutput.name = context.corePartName;
    context.coreOutput.contentType = std::string(contentType);
    context.coreOutput.data = serializeXml(part.document);
    return true;
}

}  // namespace tarnleaf::core
