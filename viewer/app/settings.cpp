/*
 * Converts between the viewer's settings and the values in the settings hive. The typed readers
 * check kind and range and return nothing on a mismatch, which lets a caller keep what it has,
 * while the text converters turn unknown words into a default. Each pair, such as ThemeText and
 * ThemeFromText, must agree on its words, because what one writes the other reads in a later run.
 * The recent list and the update values add their own limits on top. No state is kept here.
 */
#include "settings.h"

#include <algorithm>

#include "text.h"

namespace tarnleaf::viewer {

std::string_view ThemeText(ThemeChoice theme) {
    switch (theme) {
        case ThemeChoice::Light:
            return "light";
        case ThemeChoice::Dark:
            return "dark";
        case ThemeChoice::Dim:
            return "dim";
        case ThemeChoice::Dusk:
            return "dusk";
        case ThemeChoice::System:
            break;
    }
    // Also reached by a value outside the enum, so the result is a word ThemeFromText can read.
    return "system";
}

std::string_view LanguageText(LanguageChoice language) {
    switch (language) {
        case LanguageChoice::En:
            return "en";
        case LanguageChoice::ZhCn:
            return "zh-CN";
        case LanguageChoice::Ja:
            return "ja";
        case LanguageChoice::System:
            break;
    }
    return "system";
}

std::string_view PageColorText(bool pageColor) {
    return pageColor ? "theme" : "paper";
}

ThemeChoice ThemeFromText(std::string_view text) {
    if (EqualsAsciiIgnoreCase(text, "light")) return ThemeChoice::Light;
    if (EqualsAsciiIgnoreCase(text, "dark")) return ThemeChoice::Dark;
    if (EqualsAsciiIgnoreCase(text, "dim")) return ThemeChoice::Dim;
    if (EqualsAsciiIgnoreCase(text, "dusk")) return ThemeChoice::Dusk;
    return ThemeChoice::System;
}

// Unlike the other converters this one compares by exact case: "Reading" gives "page".
std::string ViewFromText(std::string_view text) {
    return text == "reading" ? "reading" : "page";
}

bool PageColorFromText(std::string_view text) {
    return EqualsAsciiIgnoreCase(text, "theme");
}

LanguageChoice LanguageFromText(std::string_view text) {
    if (EqualsAsciiIgnoreCase(text, "en")) return LanguageChoice::En;
    if (EqualsAsciiIgnoreCase(text, "zh-CN")) return LanguageChoice::ZhCn;
    if (EqualsAsciiIgnoreCase(text, "ja")) return LanguageChoice::Ja;
    return LanguageChoice::System;
}

namespace {

// The UTF-16 length the rules are stated in; an entry that is not UTF-8 counts its bytes.
std::size_t Utf16Units(std::string_view text) {
    const std::u16string units = Utf8ToWide(text);
    return units.empty() ? text.size() : units.size();
}

}  // namespace

std::optional<std::string> ReadHiveString(SettingsHive& hive, std::string_view key,
                                          std::string_view name, std::size_t bufferBytes) {
    const auto value = hive.ReadValue(key, name);
    if (!value || value->type != HiveType::Text) return std::nullopt;
    std::string text = value->text;
    // Text that is not empty but converts to nothing is not UTF-8 and is refused.
    if (!text.empty() && Utf8ToWide(text).empty()) return std::nullopt;
    // The text and its terminator must fit the buffer, counted in UTF-16 units.
    if ((Utf16Units(text) + 1) * 2 > bufferBytes) return std::nullopt;
    // The size check above counts the whole text, including what follows an embedded NUL; only
    // then is the text cut. With 64 bytes, 31 units pass, (31 + 1) * 2 = 64, and 32 units need 66
    // and fail.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

std::optional<std::uint32_t> ReadHiveDWord(SettingsHive& hive, std::string_view key,
                                           std::string_view name) {
    const auto value = hive.ReadValue(key, name);
    if (!value || value->type != HiveType::Number) return std::nullopt;
    // The stored number has 64 bits. Without this check 4294967297 would be cut to 1 and read as a
    // flag that is set.
    if (value->number < 0 || value->number > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(value->number);
}

// Negative numbers pass through; the caller has to check the range, as ReadUpdateValues does.
std::optional<std::int64_t> ReadHiveQWord(SettingsHive& hive, std::string_view key,
                                          std::string_view name) {
    const auto value = hive.ReadValue(key, name);
    if (!value || value->type != HiveType::Number) return std::nullopt;
    return value->number;
}

HiveValue StringValue(std::string_view utf8) {
    return {HiveType::Text, std::string(utf8), 0, {}};
}

HiveValue NumberValue(std::int64_t value) {
    return {HiveType::Number, {}, value, {}};
}

std::vector<std::filesystem::path> ReadRecent(SettingsHive& hive) {
    std::vector<std::filesystem::path> recent;
    const auto value = hive.ReadValue(kSettingsKey, "Recent");
    if (!value || value->type != HiveType::List) return recent;
    // The size limit counts the list as a NUL-separated UTF-16 block would: each entry and its
    // terminator, then one more terminator.
    std::size_t bytes = 2;
    // A single entry "C:\a" has 4 units and counts 2 + (4 + 1) * 2 = 12 bytes.
    for (const auto& entry : value->list)
        bytes += (Utf16Units(entry) + 1) * 2;
    // A list that reaches the limit is dropped as a whole, not shortened.
    if (bytes >= kMaxRecentBytes) return recent;
    for (const auto& entry : value->list) {
        if (entry.empty() || recent.size() == kMaxRecent) break;
        recent.emplace_back(entry);
    }
    return recent;
}

// Sets no limit on the count; AddRecentEntry is what keeps the list short.
HiveValue RecentValue(const std::vector<std::filesystem::path>& recent) {
    HiveValue value{HiveType::List, {}, 0, {}};
    for (const auto& entry : recent) {
        // An empty entry would read back as the end of the list.
        if (!entry.empty()) value.list.push_back(entry.native());
    }
    return value;
}

// `path` must not refer to an element of `recent`, since erasing moves the elements while it is
// still being compared.
void AddRecentEntry(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
    const std::u16string wanted = Utf8ToWide(path.string());
    std::erase_if(recent, [&](const std::filesystem::path& entry) {
        // A path that is not UTF-8 converts to nothing and is compared only byte for byte. Without
        // the test for empty, two different paths of that kind could count as the same.
        return entry == path ||
               (!wanted.empty() && EqualsOrdinalIgnoreCase(Utf8ToWide(entry.string()), wanted));
    });
    // Inserted after the duplicates are gone, so reopening a file moves it and keeps the newest
    // spelling. Trimming afterwards drops the oldest entry.
    recent.insert(recent.begin(), path);
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::uint32_t parts[3] = {0, 0, 0};
    for (int index = 0; index < 3; ++index) {
        const std::size_t dot = text.find('.');
        const std::string_view component = index < 2 ? text.substr(0, dot) : text;
        if (index < 2 && dot == std::string_view::npos) return std::nullopt;
        // Five digits give at most 99999, so the sum below cannot overflow.
        if (component.empty() || component.size() > 5) return std::nullopt;
        if (component.size() > 1 && component.front() == '0') return std::nullopt;
        for (char c : component) {
            if (c < '0' || c > '9') return std::nullopt;
            parts[index] = parts[index] * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (index < 2) text.remove_prefix(dot + 1);
    }
    return ReleaseVersion{parts[0], parts[1], parts[2]};
}

void ReadUpdateValues(SettingsHive& hive, std::string_view key, UpdateValues& values) {
    // An empty result is unequal to 1, so a missing value, a text or the number 2 all turn the
    // check off. The other two fields keep their present value when the stored one is missing or
    // invalid.
    values.updateCheckEnabled = ReadHiveDWord(hive, key, "UpdateCheck") == 1u;
    if (const auto last = ReadHiveQWord(hive, key, "UpdateCheckLast"); last && *last >= 0) {
        values.updateCheckLast = *last;
    }
    if (auto dismissed = ReadHiveString(hive, key, "UpdateDismissed", kDismissedBufferBytes);
        dismissed && ParseReleaseVersion(*dismissed)) {
        values.updateDismissed = std::move(*dismissed);
    }
}

}  // namespace tarnleaf::viewer
