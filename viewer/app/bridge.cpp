/*
 * Translates between the reader page's messages and the viewer's own types, in both directions.
 * Inbound, DecodeReaderRequest looks the type word up in kTypes, then reads and checks the fields
 * that type carries, so a caller gets either a usable request or nothing. Outbound, the Build
 * functions append JSON text piece by piece; free text goes through core::appendJsonString, while
 * numbers and words from fixed sets are written as they are. The functions share no mutable state
 * and can be called in any order.
 */
#include "bridge.h"

#include <array>
#include <utility>

#include "tarnleaf/core/open_result.h"
#include "text.h"
#include "theme_language.h"
#include "version.h"

namespace tarnleaf::viewer {
namespace {

struct TypeName {
    std::string_view name;
    ReaderMessageType type;
};

// The array size must match the number of rows. With too few, the leftover entries would have an
// empty name and the type Ready, so an empty type word would decode as "ready"; with too many, the
// code does not compile. A new message type needs a row here and a case in DecodeReaderRequest.
constexpr std::array<TypeName, 21> kTypes = {{
    {"ready", ReaderMessageType::Ready},
    {"rendered", ReaderMessageType::Rendered},
    {"firstPage", ReaderMessageType::FirstPage},
    {"renderFailed", ReaderMessageType::RenderFailed},
    {"open", ReaderMessageType::Open},
    {"openRecent", ReaderMessageType::OpenRecent},
    {"clearRecent", ReaderMessageType::ClearRecent},
    {"openInEditor", ReaderMessageType::OpenInEditor},
    {"link", ReaderMessageType::Link},
    {"setTheme", ReaderMessageType::SetTheme},
    {"setPageColor", ReaderMessageType::SetPageColor},
    {"setLanguage", ReaderMessageType::SetLanguage},
    {"setView", ReaderMessageType::SetView},
    {"selectTab", ReaderMessageType::SelectTab},
    {"closeTab", ReaderMessageType::CloseTab},
    {"openDefaultApps", ReaderMessageType::OpenDefaultApps},
    {"firstRunAnswer", ReaderMessageType::FirstRunAnswer},
    {"setUpdateCheck", ReaderMessageType::SetUpdateCheck},
    {"openRelease", ReaderMessageType::OpenRelease},
    {"dismissUpdate", ReaderMessageType::DismissUpdate},
    {"reload", ReaderMessageType::Reload},
}};

// Compares whole values, so "DARK" matches "dark" but "darker" does not.
bool OneOfIgnoringCase(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (std::string_view candidate : allowed) {
        if (EqualsAsciiIgnoreCase(value, candidate)) return true;
    }
    return false;
}

// Copies the value into request.text, so the request does not depend on the message's storage.
// Only a value that ReadString cannot give fails; an empty string it returns is accepted. On
// failure request.text keeps what it had.
bool TakeString(const BridgeMessage& message, std::string_view key, ReaderRequest& request) {
    const auto value = ReadString(message, key);
    if (!value) return false;
    request.text = std::string(*value);
    return true;
}

void AppendNumber(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

}  // namespace

// Type words are matched exactly, case included: "Ready" is unknown although "ready" is not. An
// early return drops the whole request, so no half-filled one reaches the caller.
std::optional<ReaderRequest> DecodeReaderRequest(const BridgeMessage& message) {
    const auto typeName = ReadString(message, "type");
    if (!typeName) return std::nullopt;
    ReaderRequest request;
    bool known = false;
    for (const auto& entry : kTypes) {
        if (entry.name == *typeName) {
            request.type = entry.type;
            known = true;
            break;
        }
    }
    if (!known) return std::nullopt;

    // There is no default case, so a compiler with switch warnings on can point out an enumerator
    // that was left out. Such a type would otherwise be returned with none of its fields read.
    switch (request.type) {
        case ReaderMessageType::Rendered:
        case ReaderMessageType::FirstPage:
        case ReaderMessageType::RenderFailed:
            request.tab = ReadId(message, "tab");
            request.generation = ReadId(message, "generation");
            // A report is of use only when it names both the tab and the generation it speaks of.
            // The test is for presence, not for a nonzero number.
            if (!request.tab || !request.generation) return std::nullopt;
            if (request.type == ReaderMessageType::Rendered) {
                // The page count and the timings are optional: a report without them still
                // decodes, and the missing ones stay empty.
                request.pages = ReadId(message, "pages");
                request.ms = ReadId(message, "ms");
                request.firstPageMs = ReadId(message, "firstPageMs");
            } else if (request.type == ReaderMessageType::FirstPage) {
                request.ms = ReadId(message, "ms");
            } else {
                // The result is ignored on purpose of the flow here: a failure without a message
                // still counts as a failure, with empty text.
                TakeString(message, "message", request);
            }
            break;
        case ReaderMessageType::OpenRecent:
            if (!TakeString(message, "path", request)) return std::nullopt;
            break;
        case ReaderMessageType::OpenInEditor:
            // A bad or missing tab falls back to the active tab.
            request.tab = ReadId(message, "tab");
            break;
        case ReaderMessageType::Link:
            if (!TakeString(message, "href", request)) return std::nullopt;
            break;
        case ReaderMessageType::SetTheme: {
            const auto value = ReadString(message, "theme");
            // The word is checked before it is converted, because ThemeFromText returns a plain
            // ThemeChoice and cannot say that a word was unknown. Page color and language below
            // follow the same order.
            if (!value || !OneOfIgnoringCase(*value, {"light", "dark", "dim", "dusk", "system"})) {
                return std::nullopt;
            }
            request.theme = ThemeFromText(*value);
            break;
        }
        case ReaderMessageType::SetPageColor: {
            const auto value = ReadString(message, "pageColor");
            if (!value || !OneOfIgnoringCase(*value, {"paper", "theme"})) return std::nullopt;
            request.pageColorTheme = PageColorFromText(*value);
            break;
        }
        case ReaderMessageType::SetLanguage: {
            const auto value = ReadString(message, "language");
            if (!value || !OneOfIgnoringCase(*value, {"en", "zh-CN", "ja", "system"})) {
                return std::nullopt;
            }
            request.language = LanguageFromText(*value);
            break;
        }
        case ReaderMessageType::SetView: {
            const auto value = ReadString(message, "view");
            // Unlike the setting words above, the view is compared with its case, so "Page" is
            // refused. The same holds for the first-run choice below.
            if (!value || (*value != "page" && *value != "reading")) return std::nullopt;
            request.text = std::string(*value);
            break;
        }
        case ReaderMessageType::SelectTab:
        case ReaderMessageType::CloseTab: {
            const auto id = ReadId(message, "id");
            if (!id) return std::nullopt;
            request.id = *id;
            break;
        }
        case ReaderMessageType::FirstRunAnswer: {
            const auto value = ReadString(message, "choice");
            if (!value || (*value != "save" && *value != "later" && *value != "never")) {
                return std::nullopt;
            }
            request.text = std::string(*value);
            break;
        }
        case ReaderMessageType::SetUpdateCheck: {
            const auto enabled = ReadBool(message, "enabled");
            // This tests whether the field was read, not its value; false is a valid answer that
            // turns the check off.
            if (!enabled) return std::nullopt;
            request.enabled = *enabled;
            break;
        }
        case ReaderMessageType::OpenRelease:
        case ReaderMessageType::DismissUpdate:
            // Only the presence of the version is checked here, not its form, so whoever uses
            // request.text must compare or parse it.
            if (!TakeString(message, "version", request)) return std::nullopt;
            break;
        // These types carry no fields; anything else in the message is ignored.
        case ReaderMessageType::Ready:
        case ReaderMessageType::Open:
        case ReaderMessageType::ClearRecent:
        case ReaderMessageType::OpenDefaultApps:
        case ReaderMessageType::Reload:
            break;
    }
    return request;
}

// A prefix test keeps out longer host names only as long as kReaderOrigin ends in a slash.
// PackageUrl relies on the same ending when it appends "pkg/".
bool IsReaderSource(std::string_view sourceUri) {
    return sourceUri.size() >= kReaderOrigin.size() &&
           EqualsAsciiIgnoreCase(sourceUri.substr(0, kReaderOrigin.size()), kReaderOrigin);
}

// editorKind and language are written between quotes without escaping, so they must be plain words
// from their fixed sets. The label and the system language may hold any text and are escaped.
std::string BuildHostMessage(const HostMessageFacts& facts) {
    std::string json = "{\"type\":\"host\",\"platform\":\"linux\",\"version\":\"";
    json += kProductVersion;
    json += '"';
    json += ",\"editor\":{\"kind\":\"";
    json += facts.editorKind;
    json += "\",\"label\":";
    core::appendJsonString(json, facts.editorLabel);
    json += "},\"tabs\":true,\"language\":\"";
    json += facts.language;
    json += "\",\"systemLanguage\":";
    core::appendJsonString(json, facts.systemLanguage);
    json += ",\"updateCheck\":{\"available\":true,\"enabled\":";
    json += facts.updateCheckEnabled ? "true" : "false";
    json += '}';
    // When it does not apply, the defaultApp member is left out altogether rather than sent as
    // false.
    if (facts.defaultAppAvailable) json += ",\"defaultApp\":{\"available\":true}";
    json += '}';
    return json;
}

// With no tabs and an active id of 0 the result is {"type":"tabs","active":0,"tabs":[]}. The
// active id is not checked against the list; the caller keeps the two in step.
std::string BuildTabsMessage(std::uint32_t activeTabId, const std::vector<TabEntry>& tabs) {
    std::string json = "{\"type\":\"tabs\",\"active\":";
    AppendNumber(json, activeTabId);
    json += ",\"tabs\":[";
    bool first = true;
    for (const auto& tab : tabs) {
        if (!first) json += ',';
        first = false;
        json += "{\"id\":";
        AppendNumber(json, tab.id);
        json += ",\"name\":";
        // Linux file names are plain bytes and need not be UTF-8, which JSON text must be.
        core::appendJsonString(json, ValidUtf8(tab.name));
        json += ",\"path\":";
        core::appendJsonString(json, ValidUtf8(tab.path));
        json += '}';
    }
    json += "]}";
    return json;
}

std::string BuildEmptyMessage(const std::vector<std::filesystem::path>& recent) {
    std::string json = "{\"type\":\"empty\",\"recent\":[";
    bool first = true;
    for (const auto& entry : recent) {
        if (!first) json += ',';
        first = false;
        const std::string path = ValidUtf8(entry.string());
        // For "/docs/a.docx" the last slash is at 5, so the name is what starts at 6, "a.docx". A
        // path without a slash is its own name. The name is a view into path, which must stay
        // alive until it has been appended.
        const std::size_t slash = path.find_last_of('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
        json += "{\"path\":";
        core::appendJsonString(json, path);
        json += ",\"name\":";
        core::appendJsonString(json, name);
        json += '}';
    }
    json += "]}";
    return json;
}

// The tone is written unescaped and must be a plain word; an empty one becomes "info".
std::string BuildStatusMessage(std::string_view text, std::string_view tone) {
    std::string json = "{\"type\":\"status\",\"message\":";
    core::appendJsonString(json, text);
    json += ",\"tone\":\"";
    json += tone.empty() ? std::string_view("info") : tone;
    json += "\"}";
    return json;
}

// Tab 3 at generation 2 gives the origin followed by pkg/3/2/document.docx. The last part is
// fixed, so the real file name never needs URL escaping, and a new generation gives a new address.
std::string PackageUrl(std::uint32_t tab, std::uint32_t generation) {
    std::string url(kReaderOrigin);
    url += "pkg/";
    AppendNumber(url, tab);
    url += '/';
    AppendNumber(url, generation);
    url += "/document.docx";
    return url;
}

std::string BuildDocumentMessage(const DocumentMessageFacts& facts) {
    std::string json;
    // The 1024 is room for keys, numbers and some escapes. It only saves reallocations; a longer
    // message still grows.
    json.reserve(facts.report.size() + facts.fileName.size() + facts.displayPath.size() + 1024);
    json += facts.served ? "{\"type\":\"document\",\"tab\":" : "{\"type\":\"fallback\",\"tab\":";
    AppendNumber(json, facts.tab);
    json += ",\"generation\":";
    AppendNumber(json, facts.generation);
    json += ",\"fileName\":";
    core::appendJsonString(json, facts.fileName);
    json += ",\"displayPath\":";
    core::appendJsonString(json, facts.displayPath);
    if (facts.served) {
        json += ",\"packageUrl\":\"";
        json += PackageUrl(facts.tab, facts.generation);
        json += '"';
    }
    json += ",\"report\":";
    // The report goes in unquoted, so it must already be one complete JSON value; an empty one
    // would make the whole message invalid.
    json += facts.report;
    json += '}';
    return json;
}

}  // namespace tarnleaf::viewer
