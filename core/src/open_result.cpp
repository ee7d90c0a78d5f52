/*
 * Turns the outcome of opening a document into stable names, error messages and one JSON report.
 * Enum values index two fixed tables, and reportToJson joins the labels found there with the
 * counts, outline and properties held in an OpenResult. Its strings pass through appendJsonString,
 * which adds the quotes around what appendJsonEscaped writes. Separately, FeatureCounters
 * accumulates amounts per slot, and OpenError holds on to the first failure recorded.
 */
#include "tarnleaf/core/open_result.h"

#include <charconv>

namespace tarnleaf::core {
namespace {

// Indexed by the numeric value of DocumentKind, so the order must follow the enum; a new kind also
// needs the bound in documentKindName raised.
constexpr std::string_view kKindNames[] = {
    "docx", "dotx", "docm", "dotm", "legacy-doc", "encrypted-ooxml", "rtf", "odt"};

// Indexed by the numeric value of FeatureCode, so rows can't be reordered on their own. The
// closing flag is what the report gives as notDisplayed.
constexpr FeatureLabels kFeatures[] = {
    {"text-box", "text box", "text boxes", true},
    {"equation", "equation", "equations", true},
    {"chart", "chart", "charts", true},
    {"smartart", "SmartArt graphic", "SmartArt graphics", true},
    {"shape", "shape", "shapes", true},
    {"ole-object", "embedded object", "embedded objects", true},
    {"activex", "ActiveX control", "ActiveX controls", true},
    {"alt-chunk", "imported content block", "imported content blocks", true},
    {"tracked-changes", "tracked change", "tracked changes", false},
    {"comments", "comment", "comments", false},
    {"macros", "macro project", "macro projects", false},
    {"remote-template", "remote template", "remote templates", false},
    {"remote-image", "remote image", "remote images", false},
    {"external-content", "external content link", "external content links", false},
    {"dde-field", "DDE field", "DDE fields", false},
    {"embedded-fonts", "embedded font", "embedded fonts", false},
};

void appendNumber(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars can't run out of room and its error code
    // needs no check.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

std::string limitMessage(std::string_view head, std::uint64_t n, std::string_view tail) {
    std::string out(head);
    appendNumber(out, n);
    out += tail;
    return out;
}

}  // namespace

std::string_view documentKindName(DocumentKind kind) {
    const auto value = static_cast<std::int32_t>(kind);
    // The check comes before the table access, so a value outside 0 to 7 gets a name of its own
    // instead of reading past the array.
    if (value < 0 || value > 7) return "not-a-document";
    return kKindNames[value];
}

bool isWordPackageKind(DocumentKind kind) {
    return kind == DocumentKind::Docx || kind == DocumentKind::Dotx || kind == DocumentKind::Docm ||
           kind == DocumentKind::Dotm;
}

FeatureLabels featureLabels(FeatureCode code) {
    const auto value = static_cast<std::int32_t>(code);
    // An unknown code yields empty labels; reportToJson would still write an entry for it, with
    // empty strings.
    if (value < 0 || value > 15) return {};
    return kFeatures[value];
}

// Slots below kCommentReferences stop at kSaturated, while those from it upwards wrap. A slot
// number out of range is ignored.
void FeatureCounters::add(std::size_t slot, std::uint64_t amount) {
    if (slot >= kSlots) return;
    if (slot >= kCommentReferences) {
        // Keeps the low 32 bits of the sum, so these slots work modulo 2^32.
        slots_[slot] = static_cast<std::uint32_t>(slots_[slot] + amount);
        return;
    }
    const std::uint64_t sum = std::uint64_t{slots_[slot]} + amount;
    // The second test catches a wrapped 64-bit sum: 5 plus 2^64-1 gives 4, which is less than the
    // amount, so the slot saturates instead of falling to 4.
    slots_[slot] = sum >= kSaturated || sum < amount ? kSaturated : static_cast<std::uint32_t>(sum);
}

// The first error wins, so a later failure caused by it can't hide the cause. The result is always
// false, which lets a failing function record and return in one statement, as findMainPart does.
bool OpenError::record(std::string_view code, std::string_view message) {
    if (code_.empty()) {
        code_ = code;
        message_ = message;
    }
    return false;
}

namespace errors {
std::string tooLargeMessage(const OpenLimits& limits) {
    // Shifting by 20 converts bytes to whole megabytes and rounds down, so a limit of 1.5 MB would
    // read as 1.
    return limitMessage("This file is larger than Tarnleaf's ", limits.maxFileBytes >> 20,
                        " MB limit.");
}
std::string tooManyEntriesMessage(const OpenLimits& limits) {
    return limitMessage("This document has more than ", limits.maxEntries,
                        " parts, which is over Tarnleaf's limit.");
}
std::string partTooLargeMessage(const OpenLimits& limits) {
    return limitMessage("A part of this document expands past Tarnleaf's ",
                        limits.maxPartBytes >> 20, " MB limit.");
}
std::string totalTooLargeMessage(const OpenLimits& limits) {
    return limitMessage("This document expands past Tarnleaf's ", limits.maxTotalBytes >> 20,
                        " MB limit.");
}
}  // namespace errors

// Bytes that need no escape are gathered into runs and appended in one go; runStart marks the
// first byte not yet written. Bytes of 0x80 and above pass through unchecked, so the output is
// valid UTF-8 only if the input is.
void appendJsonEscaped(std::string& out, std::string_view bytes) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t runStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > runStart) out.append(data + runStart, end - runStart);
    };
    for (std::size_t i = 0; i < size; ++i) {
        // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative,
        // miss its case and pass the test for control characters.
        const auto c = static_cast<unsigned char>(data[i]);
        const char* escape = nullptr;
        std::size_t consumed = 1;
        // Declared inside the loop body because escape may point into it until the text is
        // appended below.
        char unicode[7];
        switch (c) {
            case 0x08:
                escape = "\\b";
                break;
            case 0x09:
                escape = "\\t";
                break;
            case 0x0A:
                escape = "\\n";
                break;
            case 0x0C:
                escape = "\\f";
                break;
            case 0x0D:
                escape = "\\r";
                break;
            case 0x22:
                escape = "\\\"";
                break;
            case 0x5C:
                escape = "\\\\";
                break;
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. JSON allows them raw, but
            // older JavaScript treats them as line ends inside a string literal.
            case 0xE2:
                if (i + 2 < size && static_cast<unsigned char>(data[i + 1]) == 0x80) {
                    const auto third = static_cast<unsigned char>(data[i + 2]);
                    if (third == 0xA8) escape = "\\u2028";
                    if (third == 0xA9) escape = "\\u2029";
                    // Other characters starting with E2 80, such as the dash E2 80 93, leave
                    // escape null and stay in the current run.
                    if (escape) consumed = 3;
                }
                break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    unicode[0] = '\\';
                    unicode[1] = 'u';
                    unicode[2] = '0';
                    unicode[3] = '0';
                    unicode[4] = kHex[c >> 4];
                    unicode[5] = kHex[c & 0xF];
                    unicode[6] = '\0';
                    escape = unicode;
                }
                break;
        }
        if (!escape) continue;
        flush(i);
        out += escape;
        // The loop's own increment covers the last consumed byte. For a three-byte separator at
        // 10, i becomes 12 and the next run starts at 13.
        i += consumed - 1;
        runStart = i + 1;
    }
    // Writes the tail after the last escape, or the whole input when nothing was escaped.
    flush(size);
}

void appendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    appendJsonEscaped(out, bytes);
    out += '"';
}

// Builds the object by hand in a fixed key order. Every key is written even when the open failed,
// so a reader finds the same shape either way.
std::string reportToJson(const OpenResult& result) {
    std::string out;
    // Only a rough guess to save reallocations; the string grows if the report is longer.
    out.reserve(64 * (result.outline.size() + 4));
    out += "{\"ok\":";
    appendBool(out, result.ok);
    out += ",\"errorCode\":";
    appendJsonString(out, result.errorCode);
    out += ",\"errorMessage\":";
    appendJsonString(out, result.errorMessage);
    out += ",\"kind\":";
    appendJsonString(out, documentKindName(result.kind));
    out += ",\"sourceBytes\":";
    appendNumber(out, result.sourceBytes);
    out += ",\"features\":[";
    bool first = true;
    for (const FeatureCount& feature : result.features) {
        if (!first) out += ',';
        first = false;
        const FeatureLabels labels = featureLabels(feature.code);
        out += "{\"code\":";
        appendJsonString(out, labels.code);
        out += ",\"count\":";
        appendNumber(out, feature.count);
        out += ",\"notDisplayed\":";
        appendBool(out, labels.notDisplayed);
        out += ",\"singular\":";
        appendJsonString(out, labels.singular);
        out += ",\"plural\":";
        appendJsonString(out, labels.plural);
        out += '}';
    }
    out += "],\"outline\":[";
    // Reset for the second array, or its first entry would get a leading comma after any feature
    // was written.
    first = true;
    for (const OutlineEntry& entry : result.outline) {
        if (!first) out += ',';
        first = false;
        out += "{\"level\":";
        appendNumber(out, entry.level);
        out += ",\"text\":";
        appendJsonString(out, entry.text);
        out += ",\"paragraph\":";
        appendNumber(out, entry.paragraph);
        out += '}';
    }
    out += "],\"equations\":";
    appendNumber(out, result.equations);
    out += ",\"properties\":{\"title\":";
    appendJsonString(out, result.title);
    out += ",\"creator\":";
    appendJsonString(out, result.creator);
    out += ",\"rightToLeft\":";
    appendBool(out, result.rightToLeft);
    // Closes both the properties object and the report itself.
    out += "}}";
    return out;
}

}  // namespace tarnleaf::core
