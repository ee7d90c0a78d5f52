// One XML part in, its sanitised text and relationships out.
#include "tarnleaf/core/part_sanitizer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/feature_scan.h"
#include "tarnleaf/core/fields.h"
#include "tarnleaf/core/image_signature.h"
#include "tarnleaf/core/outline.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/reference_pruner.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

// Written as the main part's content type when the source package is a Docm, so the output is
// declared as a plain document without macros.
constexpr std::string_view kDocxMainType =
    "application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
// The same for a Dotm, which is written out as a plain template.
constexpr std::string_view kDotxMainType =
    "application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";

using IdSet = std::unordered_set<std::string>;

// The relationships of one part sorted by what may become of them, filled before the tree is
// touched. The sets can overlap: an external hyperlink with an allowed target is in both external
// and allowed, and whatever is in structural is in allowed too.
struct RelationshipIds {
    IdSet external;
    IdSet allowed;
    IdSet droppedImages;  // internal pictures left out for their type or their bytes
    IdSet structural;     // main part only: sub-parts kept although no element names
                          // them
};

// Reads an image part once and remembers whether its bytes are an allowed picture; a declared
// type says nothing about what a hostile package stored.
bool checkImage(SanitizeContext& context, const ZipEntry& entry, bool& picture) {
    // The cache is keyed by package entry, so a picture that several parts refer to is read and
    // judged once.
    auto [found, inserted] = context.checkedImages.try_emplace(entry.key);
    CheckedImage& image = found->second;
    if (inserted) {
        // A failed read takes its placeholder out again. Left in the cache, it would answer a
        // later lookup as a finished verdict of "no picture".
        if (!context.package.readPart(entry, image.bytes, context.error)) {
            context.checkedImages.erase(found);
            return false;
        }
        image.picture = imageFormatOf(image.bytes) != ImageFormat::None;
        // Assigning a new string gives the buffer back, which clear() need not do. The bytes of an
        // accepted picture stay in the cache.
        if (!image.picture) image.bytes = std::string();
    }
    picture = image.picture;
    return true;
}

// Sorts the part's relationships into the id sets and counts external content on the way. It
// returns false only when an image of an allowed type cannot be read; a refused relationship is
// simply left out of the allowed set.
bool filterRelationships(SanitizeContext& context, const std::vector<Relationship>& relationships,
                         PartKind kind, RelationshipIds& ids) {
    for (const Relationship& relationship : relationships) {
        const std::string_view shortType = relationship.shortType;
        if (relationship.external) {
            ids.external.insert(relationship.id);
            // An external template is reported through the remoteTemplate flag and not as external
            // content. Links and pictures are not counted here either: an external picture is
            // counted where an element uses it.
            if (shortType == "attachedtemplate") {
                if (kind == PartKind::Settings) context.remoteTemplate = true;
            } else if (shortType != "hyperlink" && shortType != "image") {
                context.counters.add(FeatureCode::ExternalContent);
            }
        }
        if (shortType == "image") {
            // An external picture stays out of both allowed and droppedImages. The pruner then
            // removes references to its id and recognises them as remote through the external set.
            if (relationship.external || relationship.targetPart.empty()) continue;
            const ZipEntry* entry = context.package.findEntry(relationship.targetPart);
            if (entry == nullptr) continue;  // nothing to show and nothing left out
            bool picture = false;
            // The declared type is tested first, so the bytes of a refused type are never read. In
            // that case picture keeps its false and the id goes to droppedImages, just as for an
            // allowed type whose bytes are no picture.
            if (isAllowedImageType(contentTypeOf(context.contentTypes, relationship.targetPart)) &&
                !checkImage(context, *entry, picture)) {
                return false;
            }
            (picture ? ids.allowed : ids.droppedImages).insert(relationship.id);
        } else if (shortType == "hyperlink") {
            // An internal relationship of type hyperlink is never allowed; only an external one
            // whose target passes the link check is.
            if (relationship.external && isAllowedLinkTarget(relationship.target)) {
                ids.allowed.insert(relationship.id);
            }
        } else if (kind == PartKind::Main) {
            if (relationship.external || relationship.targetPart.empty() ||
                !partKindForType(shortType)) {
                continue;
            }
            // Both sets must hold the sub-part: visitedParts is filled when sanitising starts,
            // writtenParts when the output exists. Sub-parts therefore have to be sanitised before
            // the main part, or their relationships are dropped. One that the package does not
            // contain is visited but never written, so nothing points to it.
            const std::string key = detail::asciiLowered(relationship.targetPart);
            if (context.visitedParts.count(key) != 0 && context.writtenParts.count(key) != 0) {
                ids.allowed.insert(relationship.id);
                ids.structural.insert(relationship.id);
            }
        }
    }
    return true;
}

struct EmbeddedFontCounts {
    std::uint64_t regular = 0;
    std::uint64_t bold = 0;
    std::uint64_t italic = 0;
    std::uint64_t boldItalic = 0;
};

// Walks the whole tree and tallies embedded faces by namespace and local name. It has to run
// before the pruner, which removes these elements. Each level cuts the scope back to its saved
// length, so declarations of one element never reach its siblings.
void countEmbeddedFonts(NamespaceScope& scope, pugi::xml_node element, EmbeddedFontCounts& counts) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    const ResolvedName name = scope.resolveElement(element);
    if (name.ns == NamespaceId::Wordprocessing) {
        if (name.local == "embedRegular")
            ++counts.regular;
        else if (name.local == "embedBold")
            ++counts.bold;
        else if (name.local == "embedItalic")
            ++counts.italic;
        else if (name.local == "embedBoldItalic")
            ++counts.boldItalic;
    }
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) countEmbeddedFonts(scope, child, counts);
    }
    scope.truncate(saved);
}

// Looks for an attachedTemplate directly below the root and reports whether its relationship id is
// external. This must happen before pruning, which removes that element.
bool settingsAttachRemoteTemplate(pugi::xml_document& document, const IdSet& externalIds) {
    const pugi::xml_node root = document.document_element();
    if (!root) return false;
    NamespaceScope scope;
    scope.pushDeclarations(root);
    const pugi::xml_node attached =
        findChild(scope, root, NamespaceId::Wordprocessing, "attachedTemplate");
    if (!attached) return false;
    // The element may declare the relationships prefix itself, so its own declarations are needed
    // before its id can be resolved.
    scope.pushDeclarations(attached);
    const pugi::xml_attribute id = findAttribute(scope, attached, NamespaceId::Relationships, "id");
    const std::string_view value = id ? std::string_view(id.value()) : std::string_view();
    return !value.empty() && externalIds.count(std::string(value)) != 0;
}

}  // namespace

// Names are compared exactly and in lower case, so "fontTable" would not match "fonttable". An
// empty result means the main part does not keep such a relationship as structural.
std::optional<PartKind> partKindForType(std::string_view shortType) {
    if (shortType == "header" || shortType == "footer" || shortType == "footnotes" ||
        shortType == "endnotes") {
        return PartKind::Story;
    }
    if (shortType == "styles") return PartKind::Styles;
    if (shortType == "settings") return PartKind::Settings;
    if (shortType == "fonttable") return PartKind::FontTable;
    if (shortType == "styleswitheffects" || shortType == "styleswith effects" ||
        shortType == "numbering" || shortType == "theme" || shortType == "websettings") {
        return PartKind::Auxiliary;
    }
    return std::nullopt;
}

// Judges the declared type alone, ignoring case; whether the bytes agree is checkImage's question.
bool isAllowedImageType(std::string_view contentType) {
    for (const std::string_view allowed : allowedImageTypes) {
        if (detail::equalsIgnoreAsciiCase(contentType, allowed)) return true;
    }
    return false;
}

// Takes one part through a fixed order: load, sort relationships, count features, prune, remove
// fields, build the outline, serialise. Counting needs the tree before pruning, the outline needs
// it afterwards, and serialising may consume it. False means a read or parse failed.
bool sanitizeXmlPart(SanitizeContext& context, std::string_view partName, PartKind kind) {
    const std::string key = detail::asciiLowered(partName);
    // The lower-cased key makes names that differ only in case one part. A second request for it
    // succeeds without writing anything again.
    if (!context.visitedParts.insert(key).second) return true;

    const ZipEntry* entry = context.package.findEntry(partName);
    // A part the package does not hold is no failure. It never enters writtenParts, and that is
    // how the main part learns to drop its relationship.
    if (entry == nullptr) return true;

    auto part = std::make_unique<XmlPart>();
    if (!loadXmlPart(context.package, *entry, context.limits, *part, context.error)) return false;

    std::vector<Relationship> relationships;
    if (!parseRelationships(context.package, partName, relationships, context.error)) return false;

    RelationshipIds ids;
    if (!filterRelationships(context, relationships, kind, ids)) return false;
    // Refers into *part, so it must not be used once part has been reset or moved away.
    pugi::xml_document& document = part->document;

    std::uint32_t wrapped = 0;
    // The wrappings' branches the pruner need not look through: the scan has.
    std::vector<const void*> cleanChoices;
    switch (kind) {
        case PartKind::Main:
        case PartKind::Story: {
            // The scan comes first because wrapEquations works from its result, and both need the
            // tree as it was before the pruner removes content.
            FeatureScanResult scan = scanFeatures(document, ids.external, context.counters);
            std::vector<pugi::xml_node> choices;
            wrapped = wrapEquations(document, scan, context.counters, &choices);
            cleanChoices.reserve(choices.size());
            for (const pugi::xml_node choice : choices)
                cleanChoices.push_back(choice.internal_object());
            // The pruner finds these addresses by binary search with the same std::less, which
            // orders unrelated pointers too. Another order would break that lookup.
            std::sort(cleanChoices.begin(), cleanChoices.end(), std::less<const void*>());
            break;
        }
        case PartKind::FontTable: {
            EmbeddedFontCounts counts;
            NamespaceScope scope;
            if (const pugi::xml_node root = document.document_element()) {
                countEmbeddedFonts(scope, root, counts);
            }
            context.counters.add(FeatureCode::EmbeddedFonts, counts.regular);
            context.counters.add(FeatureCode::EmbeddedFonts, counts.bold);
            context.counters.add(FeatureCode::EmbeddedFonts, counts.italic);
            context.counters.add(FeatureCode::EmbeddedFonts, counts.boldItalic);
            break;
        }
        case PartKind::Settings:
            // The relationship filter already sets the flag for an external template relationship.
            // This also catches an attachedTemplate element whose id names an external
            // relationship of some other type. The flag is only ever set, never cleared.
            if (settingsAttachRemoteTemplate(document, ids.external)) {
                context.remoteTemplate = true;
            }
            break;
        case PartKind::Styles:
        case PartKind::Auxiliary:
            break;
    }

    // Holds pointers to locals of this function, so they must outlive the pruning call. Setting
    // scanned tells the pruner that remote pictures were counted before, which prevents a second
    // count.
    PruneCounting counting;
    counting.counters = &context.counters;
    counting.externalIds = &ids.external;
    counting.scanned = kind == PartKind::Main || kind == PartKind::Story;
    counting.droppedImageIds = &ids.droppedImages;
    bool fieldMarksKept = false;
    counting.fieldMarksKept = &fieldMarksKept;
    std::uint32_t equationRunsKept = 0;
    counting.equationRunsKept = &equationRunsKept;
    counting.cleanChoices = &cleanChoices;
    const IdSet used = pruneReferences(document, ids.allowed, counting);
    // Without a field mark the field remover would change nothing, and the pruner has counted
    // the equation runs it would count.
    if (fieldMarksKept) {
        if (wrapped > 0) {
            // Removing fields can take equation runs with it, so this count replaces the pruner's.
            // If the pruner found 3 and 2 remain here, 2 is reported.
            equationRunsKept = removeDangerousFieldsCountingEquationRuns(document);
        } else {
            removeDangerousFields(document);
        }
    }
    // A part in which nothing was wrapped adds nothing, even if its own runs carry a style name
    // with the equation prefix.
    if (wrapped > 0) context.counters.add(FeatureCounters::kDisplayedEquations, equationRunsKept);

    if (kind == PartKind::Main) {
        // Uses the styles part kept by an earlier call, so styles have to be sanitised before the
        // main part; otherwise the table is built from a null document.
        const StyleTable styles =
            buildStyleTable(context.stylesPart ? &context.stylesPart->document : nullptr);
        OutlineBuilder builder(styles);
        builder.run(document);
        context.result.outline = std::move(builder.entries());
        context.result.rightToLeft = builder.rightToLeft();
    }

    std::vector<Relationship> kept;
    for (Relationship& relationship : relationships) {
        // Structural relationships stay although no element names them. Any other needs both
        // permission and use: an allowed picture whose id the pruner never met is not written.
        const bool keep =
            ids.structural.count(relationship.id) != 0 ||
            (ids.allowed.count(relationship.id) != 0 && used.count(relationship.id) != 0);
        if (!keep) continue;
        if (relationship.shortType == "image") {
            // The target is copied before the relationship is moved into kept. Two kept
            // relationships to one picture enter its part name twice.
            context.referencedImageParts.push_back(relationship.targetPart);
        }
        kept.push_back(std::move(relationship));
    }

    std::string contentType(contentTypeOf(context.contentTypes, partName));
    if (kind == PartKind::Main) {
        if (context.result.kind == DocumentKind::Docm) contentType = kDocxMainType;
        if (context.result.kind == DocumentKind::Dotm) contentType = kDotxMainType;
    }

    // The first styles part stays parsed for the outline; every other tree is taken apart while it
    // is written, so its text grows into the memory the tree gives back.
    const bool keepTree = kind == PartKind::Styles && !context.stylesPart;
    OutputPart output{std::string(partName), std::move(contentType), {}};
    if (keepTree) {
        output.data = serializeXml(document);
    } else {
        // Serialising takes the tree apart, so this branch must follow the outline and every other
        // reader of the document.
        output.pieces = serializeXmlReleasing(document);
        part.reset();
    }

    OutputPart relationshipsOutput;
    // With nothing kept, the name stays empty, and for sub-parts that empty name is what later
    // suppresses the relationships output.
    if (!kept.empty()) {
        relationshipsOutput.name = relationshipsPathFor(partName);
        relationshipsOutput.data = writeRelationshipsXml(kept);
    }

    // Reached only after serialising, so a part that failed on the way is never taken for written.
    context.writtenParts.insert(key);

    if (kind == PartKind::Main) {
        context.mainOutput.part = std::move(output);
        context.mainOutput.relationships = std::move(relationshipsOutput);
    } else {
        context.outputParts.push_back(std::move(output));
        if (!relationshipsOutput.name.empty()) {
            context.outputParts.push_back(std::move(relationshipsOutput));
        }
    }

    // Moved last, since document refers into it until now. From here on stylesPart is set, so a
    // further styles part is serialised by the releasing path.
    if (keepTree) context.stylesPart = std::move(part);
    return true;
}

}  // namespace tarnleaf::core
