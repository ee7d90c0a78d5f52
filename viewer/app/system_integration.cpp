/*
 * Holds the decisions about document types, editors and links, each worked out from its arguments
 * and constant tables without touching the desktop. One list of MIME types, parallel to the core's
 * list of extensions, feeds the type lookup, the command that registers the viewer and the list
 * given to callers. ChooseEditor and DecideDefaultApp turn gathered facts into a choice or a
 * state. FilterLink checks a link's bytes and scheme, then hands it to the web or mail filter,
 * which returns a rebuilt address or nothing.
 */
#include "system_integration.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "tarnleaf/core/detail/ascii.h"
#include "tarnleaf/core/document.h"

namespace tarnleaf::viewer {

namespace {

// The MIME type of each supported extension, in the core's order: the desktop entry's list.
constexpr std::array<std::string_view, core::kSupportedDocumentExtensions.size()> kMimeTypes = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
    "application/vnd.ms-word.document.macroEnabled.12",
    "application/vnd.ms-word.template.macroEnabled.12",
    "application/msword",
    "application/rtf",
    "application/vnd.oasis.opendocument.text",
};

// Accepts printable ASCII without the space and a few delimiters. Bytes from 0x80 up fail whether
// char is signed or not: they are either negative or above '~'.
bool IsLinkByte(char c) {
    return c >= '!' && c <= '~' && c != '"' && c != '<' && c != '>' && c != '\\' && c != '`';
}

std::optional<std::string> FilterWebLink(std::string_view scheme, std::string_view rest) {
    if (!rest.starts_with("//")) return std::nullopt;
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    // A bracketed IPv6 host contains colons itself, so it is cut at ']' and not at the first ':'
    // as a host with a port is.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty() || host == "[]") return std::nullopt;
    return core::detail::asciiLowered(scheme) + ":" + std::string(rest);
}

std::optional<std::string> FilterMailLink(std::string_view rest) {
    rest = rest.substr(0, rest.find('#'));
    const auto question = rest.find('?');
    const std::string_view address = rest.substr(0, question);
    std::string kept;
    // A link may leave the address empty if a cc or bcc carries a value; with no recipient at all
    // it is refused.
    bool hasRecipient = !address.empty();
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        while (true) {
            const auto amp = query.find('&');
            const std::string_view parameter = query.substr(0, amp);
            const auto equals = parameter.find('=');
            const std::string_view name = parameter.substr(0, equals);
            const std::string_view value = equals == std::string_view::npos
                                               ? std::string_view()
                                               : parameter.substr(equals + 1);
            const bool copy =
                EqualsAsciiIgnoreCase(name, "cc") || EqualsAsciiIgnoreCase(name, "bcc");
            if (copy || EqualsAsciiIgnoreCase(name, "subject") ||
                EqualsAsciiIgnoreCase(name, "body")) {
                // The separator depends on what was kept, not on the position in the input, so
                // dropping the first parameter still leaves a leading '?'.
                kept += kept.empty() ? '?' : '&';
                kept += parameter;
                if (copy && !value.empty()) hasRecipient = true;
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    if (!hasRecipient) return std::nullopt;
    return "mailto:" + std::string(address) + kept;
}

}  // namespace

std::string_view EditorKindText(EditorKind kind) {
    switch (kind) {
        case EditorKind::Word:
            return "word";
        case EditorKind::LibreOffice:
            return "libreoffice";
        case EditorKind::Default:
            return "default";
        // Web shares the final return, which also covers a value outside the enumeration.
        case EditorKind::Web:
            break;
    }
    return "web";
}

std::vector<std::string> DocumentMimeTypes() {
    return {kMimeTypes.begin(), kMimeTypes.end()};
}

// Lists all lower-case patterns first, then their upper-case twins in the same order.
std::vector<std::string> DocumentFilePatterns() {
    std::vector<std::string> patterns;
    for (std::string_view extension : core::kSupportedDocumentExtensions)
        patterns.push_back("*" + std::string(extension));
    for (std::string_view extension : core::kSupportedDocumentExtensions) {
        std::string upper = "*" + std::string(extension);
        for (char& c : upper)
            c = core::detail::asciiUpper(c);
        patterns.push_back(std::move(upper));
    }
    return patterns;
}

// The emptiness test is needed because all_of is true for an empty list, which would make an
// unknown state look like the default.
DefaultAppState DecideDefaultApp(const DesktopFacts& facts) {
    DefaultAppState state;
    state.available = facts.canSetDefault;
    // The default reader only when every document type opens here: a user who kept another
    // program for some of them is still asked.
    state.isDefault = state.available && !facts.defaultHandlers.empty() &&
                      std::all_of(facts.defaultHandlers.begin(), facts.defaultHandlers.end(),
                                  [](const std::string& id) { return id == kDesktopFileId; });
    return state;
}

// Builds an argument list rather than a shell line: program, verb, desktop file id, then one
// argument per MIME type.
std::vector<std::string> MakeDefaultCommand() {
    std::vector<std::string> argv = {"xdg-mime", "default", std::string(kDesktopFileId)};
    for (auto& type : DocumentMimeTypes())
        argv.push_back(std::move(type));
    return argv;
}

// An empty path means the candidate was not found. The viewer itself is skipped as default
// handler, since it would only get its own document back; the closing empty braces give
// EditorChoice's defaults, the web editor.
EditorChoice ChooseEditor(const EditorCandidates& candidates) {
    if (!candidates.wordPath.empty()) {
        return {EditorKind::Word, "Open in Word", candidates.wordPath, {}};
    }
    if (!candidates.libreOfficePath.empty()) {
        return {EditorKind::LibreOffice, "Open in LibreOffice", candidates.libreOfficePath, {}};
    }
    if (!candidates.defaultHandlerPath.empty() && !candidates.defaultHandlerIsSelf) {
        return {EditorKind::Default,
                candidates.defaultHandlerName.empty() ? std::string("Open with default app")
                                                      : "Open in " + candidates.defaultHandlerName,
                candidates.defaultHandlerPath, candidates.defaultHandlerExec};
    }
    return {};
}

std::string FileExtension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    name = name.substr(0, name.find(':'));
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".profile", is a hidden file without an
    // extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

// The index found in the core's extension list is used directly in kMimeTypes, so both must keep
// the same order. The comparison ignores ASCII case and expects the leading dot, as FileExtension
// returns it.
std::string_view MimeTypeForExtension(std::string_view extension) {
    for (std::size_t i = 0; i < kMimeTypes.size(); ++i) {
        if (EqualsAsciiIgnoreCase(extension, core::kSupportedDocumentExtensions[i]))
            return kMimeTypes[i];
    }
    return {};
}

// Checks length and bytes before looking at the structure, so the two filters below only see
// printable ASCII. A link of exactly 8192 bytes is still accepted; one without a colon, or with
// another scheme, is refused.
std::optional<std::string> FilterLink(std::string_view text) {
    if (text.empty() || text.size() > 8192) return std::nullopt;
    for (char c : text) {
        if (!IsLinkByte(c)) return std::nullopt;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    const std::string_view rest = text.substr(colon + 1);
    if (EqualsAsciiIgnoreCase(scheme, "http") || EqualsAsciiIgnoreCase(scheme, "https")) {
        return FilterWebLink(scheme, rest);
    }
    if (EqualsAsciiIgnoreCase(scheme, "mailto")) return FilterMailLink(rest);
    return std::nullopt;
}

}  // namespace tarnleaf::viewer
