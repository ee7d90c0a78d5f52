// Assembly of the sanitised package and the stored-ZIP writer that produces it.
#include "tarnleaf/core/package_writer.h"

#include <libdeflate.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/detail/huge_pages.h"
#include "tarnleaf/core/outline.h"
#include "tarnleaf/core/package_model.h"
#include "tarnleaf/core/part_sanitizer.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

namespace {

constexpr std::string_view kContentTypesName = "[Content_Types].xml";
constexpr std::string_view kPackageRelationshipsName = "_rels/.rels";
constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kVbaProjectType = "application/vnd.ms-office.vbaProject";
constexpr std::string_view kActiveXType = "application/vnd.ms-office.activeX+xml";

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1 January 1980, the earliest DOS date

void putU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFFu));
    out.push_back(static_cast<char>((value >> 8) & 0xFFu));
}

void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

bool isSpecialExtension(std::string_view ext) {
    return ext.empty() || ext == "xml" || ext == "rels";
}

// Counts every w:comment in the tree, wherever it sits.
std::uint64_t countComments(NamespaceScope& scope, pugi::xml_node element) {
    const std::size_t saved = scope.size();
    scope.pushDeclarations(element);
    std::uint64_t count = scope.resolveElement(element).is(NamespaceId::Wordprocessing, "comment");
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) count += countComments(scope, child);
    }
    scope.truncate(saved);
    return count;
}

[[nodiscard]] bool countCommentsPart(SanitizeContext& context,
                                     const std::vector<Relationship>& relationships) {
    for (const Relationship& relationship : relationships) {
        if (relationship.shortType != "comments" || relationship.external ||
            relationship.targetPart.empty()) {
            continue;
        }
        const ZipEntry* entry = context.package.findEntry(relationship.targetPart);
        if (entry == nullptr) break;  // targetPart names an existing entry; kept for safety
        XmlPart part;
        if (!loadXmlPart(context.package, *entry, context.limits, part, context.error)) {
            return false;
        }
        NamespaceScope scope;
        std::uint64_t count = 0;
        if (const pugi::xml_node root = part.document.document_element()) {
            count = countComments(scope, root);
        }
        context.counters.add(FeatureCode::Comments, count);
        return true;
    }
    context.counters.add(FeatureCode::Comments,
                         context.counters[FeatureCounters::kCommentReferences]);
    return true;
}

}  // namespace

void ZipWriter::addHeader(std::string_view name, std::uint32_t crc32, std::size_t size) {
    Record record;
    record.name = std::string(name);
    record.crc32 = crc32;
    record.size = static_cast<std::uint32_t>(size);
    record.localHeaderOffset = static_cast<std::uint32_t>(out_.size());

    putU32(out_, 0x04034B50u);
    putU16(out_, kVersion);
    putU16(out_, kUtf8NamesFlag);
    putU16(out_, 0);  // stored
    putU16(out_, 0);  // time
    putU16(out_, kDosDate1980);
    putU32(out_, record.crc32);
    putU32(out_, record.size);
    putU32(out_, record.size);
    putU16(out_, static_cast<std::uint16_t>(name.size()));
    putU16(out_, 0);  // extra length
    out_.append(name);
    records_.push_back(std::move(record));
}

void ZipWriter::addStored(std::string_view name, std::string_view data) {
    addHeader(name, static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size())),
              data.size());
    out_.append(data);
}

void ZipWriter::addStored(std::string_view name, const XmlTextPieces& pieces) {
    std::uint32_t crc = 0;
    std::size_t size = 0;
    for (const std::string& piece : pieces) {
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
        size += piece.size();
    }
    addHeader(name, crc, size);
    for (const std::string& piece : pieces)
        out_.append(piece);
}

void ZipWriter::reserve(std::size_t bytes) {
    out_.reserve(bytes);
    detail::adviseHugePages(out_.data(), out_.capacity());
}

bool ZipWriter::addFromPackage(std::string_view name, ZipPackage& package, const ZipEntry& entry,
                               OpenError& error) {
    // The read checks the bytes against this CRC, so the header can carry it before they arrive.
    const auto size = static_cast<std::size_t>(entry.uncompressedSize);
    addHeader(name, entry.crc32, size);
    const std::size_t at = out_.size();
    out_.append(size, '\0');
    return package.readPartInto(entry, out_.data() + at, error);
}

std::string ZipWriter::finish() {
    const auto centralOffset = static_cast<std::uint32_t>(out_.size());
    for (const Record& record : records_) {
        putU32(out_, 0x02014B50u);
        putU16(out_, kVersion);  // made by
        putU16(out_, kVersion);  // needed
        putU16(out_, kUtf8NamesFlag);
        putU16(out_, 0);  // stored
        putU16(out_, 0);  // time
        putU16(out_, kDosDate1980);
        putU32(out_, record.crc32);
        putU32(out_, record.size);
        putU32(out_, record.size);
        putU16(out_, static_cast<std::uint16_t>(record.name.size()));
        putU16(out_, 0);  // extra length
        putU16(out_, 0);  // comment length
        putU16(out_, 0);  // disk number start
        putU16(out_, 0);  // internal attributes
        putU32(out_, 0);  // external attributes
        putU32(out_, record.localHeaderOffset);
        out_.append(record.name);
    }
    const auto centralSize = static_cast<std::uint32_t>(out_.size() - centralOffset);
    const auto count = static_cast<std::uint16_t>(records_.size());
    putU32(out_, 0x06054B50u);
    putU16(out_, 0);  // this disk
    putU16(out_, 0);  // disk of the central directory
    putU16(out_, count);
    putU16(out_, count);
    putU32(out_, centralSize);
    putU32(out_, centralOffset);
    putU16(out_, 0);  // comment length
    records_.clear();
    return std::exchange(out_, std::string());
}

void writeOverride(std::string& text, const OutputPart& part) {
    if (part.name.empty() || detail::endsWithIgnoreAsciiCase(part.name, ".rels")) return;
    text += "<Override PartName=\"/";
    appendXmlEscaped(text, part.name);
    text += "\" ContentType=\"";
    appendXmlEscaped(text, part.contentType.empty() ? std::string_view("application/xml")
                                                    : std::string_view(part.contentType));
    text += "\"/>";
}

void finalizeFeatures(SanitizeContext& context) {
    FeatureCounters& counters = context.counters;
    bool macros = context.result.kind == DocumentKind::Docm ||
                  context.result.kind == DocumentKind::Dotm ||
                  hasContentType(context.contentTypes, kVbaProjectType);
    if (!macros) {
        for (const ZipEntry& entry : context.package.entries()) {
            if (detail::endsWithIgnoreAsciiCase(entry.name, "vbaproject.bin")) {
                macros = true;
                break;
            }
        }
    }
    if (macros) counters.add(FeatureCode::Macros);
    if (context.remoteTemplate) counters.add(FeatureCode::RemoteTemplate);
    if (counters[FeatureCode::ActiveX] == 0) {
        counters.add(FeatureCode::ActiveX,
                     countOverridesWithContentType(context.contentTypes, kActiveXType));
    }
    for (std::int32_t code = 0; code <= static_cast<std::int32_t>(FeatureCode::EmbeddedFonts);
         ++code) {
        const auto feature = static_cast<FeatureCode>(code);
        if (counters[feature] != 0) {
            context.result.features.push_back(FeatureCount{feature, counters[feature]});
        }
    }
    context.result.equations = counters[FeatureCounters::kDisplayedEquations];
}

bool copyReferencedParts(SanitizeContext& context) {
    std::unordered_set<std::string> handled;
    for (const std::string& name : context.referencedImageParts) {
        std::string key = detail::asciiLowered(name);
        if (context.writtenParts.count(key) != 0 || !handled.insert(std::move(key)).second) {
            continue;
        }
        const ZipEntry* entry = context.package.findEntry(name);
        if (entry == nullptr) continue;  // names come from resolved targets, so this is not met
        OutputPart output;
        output.name = entry->name;
        output.contentType = std::string(contentTypeOf(context.contentTypes, entry->name));
        // Kept images were read when their bytes were checked; any other part is inflated
        // straight into the archive when it is written.
        const auto checked = context.checkedImages.find(entry->key);
        if (checked != context.checkedImages.end() && checked->second.picture) {
            output.data = std::move(checked->second.bytes);
        } else {
            output.source = entry;
        }
        context.copiedOutputs.push_back(std::move(output));
    }
    return true;
}

namespace {

// True when every copied part would pass readPart's checks, read in this order; nothing is
// recorded. Only then is room made for them all at once.
bool copiedPartsPassChecks(const SanitizeContext& context) {
    std::uint64_t total = context.package.totalRead();
    OpenError scratch;
    for (const OutputPart& part : context.copiedOutputs) {
        if (part.source == nullptr) continue;
        if (!context.package.checkPart(*part.source, total, scratch)) return false;
        if (!context.package.wasRead(*part.source)) total += part.source->uncompressedSize;
    }
    return true;
}

// Reads the copied parts one by one as the plain copy would, so that the first failing read
// records its own error.
bool readCopiedPartsInOrder(SanitizeContext& context) {
    for (OutputPart& part : context.copiedOutputs) {
        if (part.source == nullptr) continue;
        if (!context.package.readPart(*part.source, part.data, context.error)) return false;
        part.source = nullptr;
    }
    return true;
}

}  // namespace

bool writePackage(SanitizeContext& context) {
    // A claim that fails a check must fail where the reads would, before any room is made.
    if (!copiedPartsPassChecks(context) && !readCopiedPartsInOrder(context)) return false;

    // Every part in the order it goes into the archive. A name is written once: a hostile package
    // can make one part reachable in two roles, and a repeated entry would not open again.
    struct Planned {
        OutputPart* part;
        bool copied;
    };
    std::vector<Planned> planned;
    // Copied parts left out for their name are still read, as the copy reads every referenced
    // image whether or not the archive takes it.
    std::vector<const ZipEntry*> readOnly;
    std::unordered_set<std::string> names{detail::asciiLowered(kContentTypesName),
                                          detail::asciiLowered(kPackageRelationshipsName)};
    const auto plan = [&](OutputPart& part, bool copied) {
        if (part.name.empty()) return;
        if (!names.insert(detail::asciiLowered(part.name)).second) {
            if (copied && part.source != nullptr) readOnly.push_back(part.source);
            return;
        }
        planned.push_back(Planned{&part, copied});
    };
    plan(context.mainOutput.part, false);
    plan(context.mainOutput.relationships, false);
    plan(context.coreOutput, false);
    for (OutputPart& part : context.outputParts)
        plan(part, false);
    for (OutputPart& part : context.copiedOutputs)
        plan(part, true);

    // Extensions of the copied parts: the first content type seen is used, unless a later part
    // with that extension disagrees byte for byte.
    struct Extension {
        std::string ext;
        std::string_view contentType;
        bool conflicting = false;
    };
    std::vector<Extension> extensions;
    std::unordered_map<std::string, std::size_t> extensionIndex;
    for (const Planned& item : planned) {
        if (!item.copied) continue;
        std::string ext = partExtension(item.part->name);
        const auto found = extensionIndex.find(ext);
        if (found == extensionIndex.end()) {
            extensionIndex.emplace(ext, extensions.size());
            extensions.push_back(Extension{std::move(ext), item.part->contentType});
        } else if (extensions[found->second].contentType != item.part->contentType) {
            extensions[found->second].conflicting = true;
        }
    }
    const auto needsOverride = [&](const OutputPart& part) {
        const std::string ext = partExtension(part.name);
        return isSpecialExtension(ext) || extensions[extensionIndex.at(ext)].conflicting;
    };

    std::string types(kXmlDeclaration);
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\""
        "application/vnd.openxmlformats-package.relationships+xml"
        "\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const Extension& extension : extensions) {
        if (isSpecialExtension(extension.ext) || extension.conflicting) continue;
        types += "<Default Extension=\"";
        appendXmlEscaped(types, extension.ext);
        types += "\" ContentType=\"";
        appendXmlEscaped(types, extension.contentType);
        types += "\"/>";
    }
    for (const Planned& item : planned) {
        if (!item.copied || needsOverride(*item.part)) writeOverride(types, *item.part);
    }
    types += "</Types>";

    std::vector<Relationship> packageRelationships{context.mainRelationship};
    if (!context.coreOutput.name.empty()) packageRelationships.push_back(context.coreRelationship);
    const std::string rels = writeRelationshipsXml(packageRelationships);

    // One allocation for the whole archive: headers, names and data of every entry.
    std::size_t total = 22 +
                        2 * (76 + kContentTypesName.size() + kPackageRelationshipsName.size()) +
                        types.size() + rels.size();
    for (const Planned& item : planned) {
        total += 76 + 2 * item.part->name.size() + item.part->data.size();
        if (item.part->source != nullptr) total += item.part->source->uncompressedSize;
        for (const std::string& piece : item.part->pieces)
            total += piece.size();
    }

    if (!readOnly.empty()) {
        ByteBuffer scratch;
        for (const ZipEntry* entry : readOnly) {
            if (!context.package.readPart(*entry, scratch, context.error)) return false;
        }
    }

    ZipWriter writer;
    writer.reserve(total);
    writer.addStored(kContentTypesName, types);
    writer.addStored(kPackageRelationshipsName, rels);
    for (const Planned& item : planned) {
        if (item.part->source != nullptr) {
            if (!writer.addFromPackage(item.part->name, context.package, *item.part->source,
                                       context.error)) {
                return false;
            }
        } else if (item.part->pieces.empty()) {
            writer.addStored(item.part->name, item.part->data);
        } else {
            writer.addStored(item.part->name, item.part->pieces);
        }
        // Each part's bytes are in the archive now; letting them go as we pass keeps the peak
        // near one copy of the output instead of two.
        std::string().swap(item.part->data);
        XmlTextPieces().swap(item.part->pieces);
    }
    context.result.package = writer.finish();
    return true;
}

bool buildSanitizedPackage(SanitizeContext& context) {
    if (!findMainPart(context)) return false;

    std::vector<Relationship> relationships;
    if (!parseRelationships(context.package, context.mainPartName, relationships, context.error)) {
        return false;
    }

    // A sub-part that is the main part itself would be sanitised in the wrong role and leave the
    // package without its document, so the main part is never dispatched as a sub-part.
    const std::string mainKey = detail::asciiLowered(context.mainPartName);
    for (const bool stylesPass : {true, false}) {
        for (const Relationship& relationship : relationships) {
            if (relationship.external || relationship.targetPart.empty()) continue;
            const std::optional<PartKind> kind = partKindForType(relationship.shortType);
            if (!kind || (*kind == PartKind::Styles) != stylesPass) continue;
            if (!isXmlContentType(contentTypeOf(context.contentTypes, relationship.targetPart))) {
                continue;
            }
            if (detail::asciiLowered(relationship.targetPart) == mainKey) continue;
            if (!sanitizeXmlPart(context, relationship.targetPart, *kind)) return false;
        }
    }

    if (!sanitizeXmlPart(context, context.mainPartName, PartKind::Main)) return false;
    if (!countCommentsPart(context, relationships)) return false;
    if (!sanitizeCoreProperties(context)) return false;
    finalizeFeatures(context);
    if (!copyReferencedParts(context)) return false;
    return writePackage(context);
}

}  // namespace tarnleaf::core
