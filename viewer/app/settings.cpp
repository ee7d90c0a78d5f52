#include "settings.h"

#include <algorithm>
#include <cstring>

#include "text.h"

namespace tarnleaf::windows_host {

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

std::u16string DecodeUtf16Le(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

std::string EncodeUtf16Le(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

template <typename T>
std::optional<T> ReadFixed(SettingsHive& hive, std::string_view key, std::string_view name,
                           HiveType type) {
    const auto value = hive.ReadValue(key, name);
    if (!value || value->type != type || value->data.size() != sizeof(T)) return std::nullopt;
    std::uint64_t raw = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        raw = (raw << 8) | static_cast<unsigned char>(value->data[i]);
    }
    return static_cast<T>(raw);
}

std::string FixedBytes(std::uint64_t raw, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((raw >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

std::optional<std::string> ReadHiveString(SettingsHive& hive, std::string_view key,
                                          std::string_view name, std::size_t bufferBytes) {
    const auto value = hive.ReadValue(key, name);
    if (!value || value->type != HiveType::String) return std::nullopt;
    std::u16string units = DecodeUtf16Le(value->data);
    // A value stored without its terminator still needs room for one in the buffer.
    const bool terminated = !units.empty() && units.back() == u'\0';
    const std::size_t needed = units.size() * 2 + (terminated ? 0 : 2);
    if (needed > bufferBytes) return std::nullopt;
    const std::size_t nul = units.find(u'\0');
    if (nul != std::u16string::npos) units.resize(nul);
    return WideToUtf8(units);
}

std::optional<std::uint32_t> ReadHiveDWord(SettingsHive& hive, std::string_view key,
                                           std::string_view name) {
    return ReadFixed<std::uint32_t>(hive, key, name, HiveType::DWord);
}

std::optional<std::int64_t> ReadHiveQWord(SettingsHive& hive, std::string_view key,
                                          std::string_view name) {
    return ReadFixed<std::int64_t>(hive, key, name, HiveType::QWord);
}

HiveValue StringValue(std::string_view utf8) {
    std::u16string units = Utf8ToWide(utf8);
    units.push_back(u'\0');
    return {HiveType::String, EncodeUtf16Le(units)};
}

HiveValue DWordValue(std::uint32_t value) {
    return {HiveType::DWord, FixedBytes(value, 4)};
}

HiveValue QWordValue(std::int64_t value) {
    return {HiveType::QWord, FixedBytes(static_cast<std::uint64_t>(value), 8)};
}

std::vector<std::filesystem::path> ReadRecent(SettingsHive& hive) {
    std::vector<std::filesystem::path> recent;
    const auto value = hive.ReadValue(kSettingsKey, "Recent");
    if (!value || value->type != HiveType::MultiString) return recent;
    if (value->data.empty() || value->data.size() >= kMaxRecentBytes) return recent;
    // size/2 units plus a zero unit, so the walk always meets a terminator.
    std::u16string units = DecodeUtf16Le(value->data);
    units.push_back(u'\0');
    std::size_t at = 0;
    while (at < units.size() && recent.size() < kMaxRecent) {
        const std::size_t end = units.find(u'\0', at);
        if (end == at) break;
        recent.emplace_back(WideToUtf8(std::u16string_view(units).substr(at, end - at)));
        at = end + 1;
    }
    return recent;
}

HiveValue RecentValue(const std::vector<std::filesystem::path>& recent) {
    std::u16string units;
    for (const auto& entry : recent) {
        // An entry that does not convert would read back as the end of the list.
        const std::u16string text = Utf8ToWide(entry.string());
        if (text.empty()) continue;
        units += text;
        units.push_back(u'\0');
    }
    units.push_back(u'\0');
    return {HiveType::MultiString, EncodeUtf16Le(units)};
}

void AddRecentEntry(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
    const std::u16string wanted = Utf8ToWide(path.string());
    std::erase_if(recent, [&](const std::filesystem::path& entry) {
        return entry == path ||
               (!wanted.empty() && EqualsOrdinalIgnoreCase(Utf8ToWide(entry.string()), wanted));
    });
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
    values.updateCheckEnabled = ReadHiveDWord(hive, key, "UpdateCheck") == 1u;
    if (const auto last = ReadHiveQWord(hive, key, "UpdateCheckLast"); last && *last >= 0) {
        values.updateCheckLast = *last;
    }
    if (auto dismissed = ReadHiveString(hive, key, "UpdateDismissed", kDismissedBufferBytes);
        dismissed && ParseReleaseVersion(*dismissed)) {
        values.updateDismissed = std::move(*dismissed);
    }
}

}  // namespace tarnleaf::windows_host
