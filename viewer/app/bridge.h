// The messages between the host and the reader page: what the page may ask, checked field by
// field, and the host's own messages written as compact JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.h"
#include "settings.h"

namespace tarnleaf::viewer {

enum class ReaderMessageType {
    Ready,
    Rendered,
    FirstPage,
    RenderFailed,
    Open,
    OpenRecent,
    ClearRecent,
    OpenInEditor,
    Link,
    SetTheme,
    SetPageColor,
    SetLanguage,
    SetView,
    SelectTab,
    CloseTab,
    OpenDefaultApps,
    FirstRunAnswer,
    SetUpdateCheck,
    OpenRelease,
    DismissUpdate,
    Reload,
};

// One page request whose fields passed their checks. Only the fields of its type are set.
struct ReaderRequest {
    ReaderMessageType type = ReaderMessageType::Ready;
    // path, href, message, version, view or choice, as the message spells it.
    std::string text;
    std::optional<std::uint32_t> tab;  // rendered, firstPage, renderFailed, openInEditor
    std::optional<std::uint32_t> generation;
    std::optional<std::uint32_t> pages;
    std::optional<std::uint32_t> ms;           // rendered, firstPage: since the document message
    std::optional<std::uint32_t> firstPageMs;  // rendered
    std::uint32_t id = 0;                      // selectTab, closeTab
    bool enabled = false;                      // setUpdateCheck
    ThemeChoice theme = ThemeChoice::System;
    LanguageChoice language = LanguageChoice::System;
    bool pageColorTheme = false;  // setPageColor: true for "theme"
};

// The type and its fields; nothing for an unknown type or a missing or mistyped required field,
// or a value outside the few a setting message allows.
std::optional<ReaderRequest> DecodeReaderRequest(const BridgeMessage& message);

// The source of a web message must be the reader's origin (ASCII case-insensitive prefix).
bool IsReaderSource(std::string_view sourceUri);

struct HostMessageFacts {
    std::string_view editorKind;  // "word", "libreoffice", "default" or "web"
    std::string_view editorLabel;
    std::string_view language;  // the setting: "en", "zh-CN", "ja" or "system"
    std::string_view systemLanguage;
    bool updateCheckEnabled = false;
    bool defaultAppAvailable = false;
};

struct TabEntry {
    std::uint32_t id = 0;
    std::string name;  // UTF-8
    std::string path;
};

std::string BuildHostMessage(const HostMessageFacts& facts);
std::string BuildTabsMessage(std::uint32_t activeTabId, const std::vector<TabEntry>& tabs);
std::string BuildEmptyMessage(const std::vector<std::filesystem::path>& recent);
std::string BuildStatusMessage(std::string_view text, std::string_view tone);

// "document" when `served` (with its package URL), else "fallback"; the report is embedded
// unchanged. Names and paths must be valid UTF-8.
struct DocumentMessageFacts {
    bool served = false;
    std::uint32_t tab = 0;
    std::uint32_t generation = 0;
    std::string_view fileName;
    std::string_view displayPath;
    std::string_view report;
};
std::string BuildDocumentMessage(const DocumentMessageFacts& facts);
std::string PackageUrl(std::uint32_t tab, std::uint32_t generation);

}  // namespace tarnleaf::viewer
