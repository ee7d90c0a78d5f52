// What the viewer remembers between runs, and how each value is read from and written to the
// settings hive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_hive.h"

namespace tarnleaf::viewer {

enum class ThemeChoice { System = 0, Light = 1, Dark = 2, Dim = 3, Dusk = 4 };
enum class LanguageChoice { System = 0, En = 1, ZhCn = 2, Ja = 3 };

// Where the first-run and update values live in this run.
enum class StoreKind { Normal = 0, TestKey = 1, Memory = 2 };

inline constexpr std::string_view kSettingsKey = "Software\\Tarnleaf";
inline constexpr std::string_view kTestsKey = "Software\\Tarnleaf-tests";
inline constexpr std::size_t kMaxRecent = 10;
inline constexpr std::size_t kMaxRecentBytes = 1048576;
// The four preferences are read into 32 bytes: 15 UTF-16 units and a NUL.
inline constexpr std::size_t kPreferenceBufferBytes = 32;
inline constexpr std::size_t kDismissedBufferBytes = 64;

struct ViewerSettings {
    ThemeChoice theme = ThemeChoice::System;
    std::string view = "page";
    bool pageColor = false;  // true = "theme", false = "paper"
    LanguageChoice language = LanguageChoice::System;
    std::string systemLanguage;
    std::vector<std::filesystem::path> recent;  // newest first
};

struct UpdateValues {
    bool updateCheckEnabled = false;
    std::int64_t updateCheckLast = 0;
    std::string updateDismissed;
};

std::string_view ThemeText(ThemeChoice theme);
std::string_view LanguageText(LanguageChoice language);
std::string_view PageColorText(bool pageColor);

// The read rules, which are also the rules the reader's set messages use.
ThemeChoice ThemeFromText(std::string_view text);
std::string ViewFromText(std::string_view text);
bool PageColorFromText(std::string_view text);
LanguageChoice LanguageFromText(std::string_view text);

// A text value as a sized read of `bufferBytes` sees it: only text, and only when the text and
// its terminator fit in UTF-16 units. Nothing otherwise.
std::optional<std::string> ReadHiveString(SettingsHive& hive, std::string_view key,
                                          std::string_view name, std::size_t bufferBytes);
std::optional<std::uint32_t> ReadHiveDWord(SettingsHive& hive, std::string_view key,
                                           std::string_view name);
std::optional<std::int64_t> ReadHiveQWord(SettingsHive& hive, std::string_view key,
                                          std::string_view name);

HiveValue StringValue(std::string_view utf8);
HiveValue NumberValue(std::int64_t value);

// "Recent": under 1 MiB counted as UTF-16, at most 10 entries, an empty entry ends the list.
// Entries are paths as bytes; they need not be UTF-8.
std::vector<std::filesystem::path> ReadRecent(SettingsHive& hive);
HiveValue RecentValue(const std::vector<std::filesystem::path>& recent);

// Moves `path` to the front, removing case-insensitive duplicates; keeps at most 10.
void AddRecentEntry(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path);

// "1.2.3" or "v1.2.3": three components of 1 to 5 digits without leading zeros.
struct ReleaseVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};
std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view text);

// Reads the three update values by their rules into `values`.
void ReadUpdateValues(SettingsHive& hive, std::string_view key, UpdateValues& values);

}  // namespace tarnleaf::viewer
