// Results of one open: limits in, one OpenResult out, and the report both programs print.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnleaf::core {

// The limits of one open. Both programs pass these standard values; they are fields so that
// tests can shrink them.
struct OpenLimits {
    std::uint64_t maxFileBytes = 268435456;   // 256 MiB input
    std::uint32_t maxEntries = 4096;          // ZIP entries
    std::uint64_t maxPartBytes = 67108864;    // 64 MiB per uncompressed part
    std::uint64_t maxTotalBytes = 536870912;  // 512 MiB uncompressed in total
    std::uint32_t maxCompressionRatio = 100;  // 0 acts as 1
    std::uint32_t maxXmlDepth = 256;          // element nesting
};

enum class DocumentKind : std::int32_t {
    Docx = 0,
    Dotx = 1,
    Docm = 2,
    Dotm = 3,
    LegacyDoc = 4,
    EncryptedOoxml = 5,
    Rtf = 6,
    Odt = 7,
    NotADocument = 8,
};

// The name used in the report; any value outside 0 to 7 is "not-a-document".
std::string_view documentKindName(DocumentKind kind);
bool isWordPackageKind(DocumentKind kind);

enum class FeatureCode : std::int32_t {
    TextBox = 0,
    Equation = 1,
    Chart = 2,
    SmartArt = 3,
    Shape = 4,
    OleObject = 5,
    ActiveX = 6,
    AltChunk = 7,
    TrackedChanges = 8,
    Comments = 9,
    Macros = 10,
    RemoteTemplate = 11,
    RemoteImage = 12,
    ExternalContent = 13,
    DdeField = 14,
    EmbeddedFonts = 15,
};

struct FeatureLabels {
    std::string_view code;  // empty for a value outside 0 to 15
    std::string_view singular;
    std::string_view plural;
    bool notDisplayed = false;  // the reader page does not show this content
};

FeatureLabels featureLabels(FeatureCode code);

// Counters kept while sanitising. Slots 0 to 15 follow FeatureCode and saturate; slot 16 counts
// comment references met in the body, slot 17 equations converted for display.
class FeatureCounters {
public:
    static constexpr std::size_t kSlots = 18;
    static constexpr std::size_t kCommentReferences = 16;
    static constexpr std::size_t kDisplayedEquations = 17;
    static constexpr std::uint32_t kSaturated = 4294967295u;

    void add(std::size_t slot, std::uint64_t amount = 1);
    void add(FeatureCode code, std::uint64_t amount = 1) {
        add(static_cast<std::size_t>(code), amount);
    }
    std::uint32_t operator[](std::size_t slot) const { return slots_[slot]; }
    std::uint32_t operator[](FeatureCode code) const {
        return slots_[static_cast<std::size_t>(code)];
    }

private:
    std::array<std::uint32_t, kSlots> slots_{};
};

struct FeatureCount {
    FeatureCode code = FeatureCode::TextBox;
    std::uint32_t count = 0;  // never 0 in a result
};

struct OutlineEntry {
    std::uint32_t level = 0;
    std::string text;
    std::uint32_t paragraph = 0;
};

struct OpenResult {
    bool ok = false;
    std::string errorCode;
    std::string errorMessage;
    DocumentKind kind = DocumentKind::NotADocument;
    std::uint64_t sourceBytes = 0;
    std::string package;  // the sanitised ZIP; only for the four Word kinds with ok true
    std::vector<FeatureCount> features;
    std::uint32_t equations = 0;
    std::vector<OutlineEntry> outline;
    std::string title;
    std::string creator;
    bool rightToLeft = false;
};

// The first recorded error of an open; later records leave it unchanged.
class OpenError {
public:
    // Always returns false, so a failing check can end with `return error.record(...)`.
    bool record(std::string_view code, std::string_view message);
    bool failed() const { return !code_.empty(); }
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    std::string code_;
    std::string message_;
};

// Error codes and the fixed messages paired with them.
namespace errors {
inline constexpr std::string_view kReadFailed = "read-failed";
inline constexpr std::string_view kTooLarge = "too-large";
inline constexpr std::string_view kNotAZip = "not-a-zip";
inline constexpr std::string_view kMissingMainPart = "missing-main-part";
inline constexpr std::string_view kCorruptZip = "corrupt-zip";
inline constexpr std::string_view kTooManyEntries = "too-many-entries";
inline constexpr std::string_view kPartTooLarge = "part-too-large";
inline constexpr std::string_view kCompressionRatio = "compression-ratio";
inline constexpr std::string_view kUnsafeEntryName = "unsafe-entry-name";
inline constexpr std::string_view kDuplicateEntry = "duplicate-entry";
inline constexpr std::string_view kEncryptedEntry = "encrypted-entry";
inline constexpr std::string_view kXmlMalformed = "xml-malformed";
inline constexpr std::string_view kXmlDoctype = "xml-doctype";
inline constexpr std::string_view kXmlTooDeep = "xml-too-deep";

inline constexpr std::string_view kFileNotFoundMessage = "Tarnleaf could not find this file.";
inline constexpr std::string_view kFolderMessage = "That path is a folder, not a document.";
inline constexpr std::string_view kNotRegularMessage = "Tarnleaf can only read regular files.";
inline constexpr std::string_view kCannotMeasureMessage = "Tarnleaf could not measure this file.";
inline constexpr std::string_view kCannotReadMessage = "Tarnleaf could not read this file.";
inline constexpr std::string_view kReadIncompleteMessage =
    "Tarnleaf could not finish reading this file.";
inline constexpr std::string_view kOutOfMemoryMessage =
    "Tarnleaf ran out of memory while reading this file.";
inline constexpr std::string_view kNotAZipMessage = "This file is not a Word document.";
inline constexpr std::string_view kMissingMainPartMessage =
    "This file does not contain a Word document part.";
inline constexpr std::string_view kCorruptZipMessage = "This document's ZIP structure is damaged.";
inline constexpr std::string_view kUnsupportedMethodMessage =
    "This document uses a compression method Tarnleaf does not support.";
inline constexpr std::string_view kCompressionRatioMessage =
    "A part of this document is compressed more than Tarnleaf allows.";
inline constexpr std::string_view kUnsafeEntryNameMessage =
    "This document contains a part with an unsafe name.";
inline constexpr std::string_view kDuplicateEntryMessage =
    "This document contains two parts with the same name.";
inline constexpr std::string_view kEncryptedEntryMessage =
    "This document contains an encrypted part.";
inline constexpr std::string_view kXmlMalformedMessage =
    "This document contains XML that Tarnleaf cannot read.";
inline constexpr std::string_view kXmlDoctypeMessage =
    "This document contains a DTD, which Tarnleaf refuses to read.";
inline constexpr std::string_view kXmlTooDeepMessage =
    "This document's XML is nested more deeply than Tarnleaf allows.";

// Messages that name a limit, in MB (the limit shifted right by 20 bits).
std::string tooLargeMessage(const OpenLimits& limits);
std::string tooManyEntriesMessage(const OpenLimits& limits);
std::string partTooLargeMessage(const OpenLimits& limits);
std::string totalTooLargeMessage(const OpenLimits& limits);
}  // namespace errors

// The report object: compact JSON, keys always present and in a fixed order.
std::string reportToJson(const OpenResult& result);

// The one JSON string escaper: appends the escaped bytes without quotes. It does not validate
// UTF-8; U+2028 and U+2029 are escaped so the text is safe inside script.
void appendJsonEscaped(std::string& out, std::string_view bytes);
void appendJsonString(std::string& out, std::string_view bytes);

}  // namespace tarnleaf::core
