/*
 * Stateless functions that turn a stored choice and what the desktop reports into a theme, a
 * colour, a language code or the reader's address. For language, ReaderUrl calls
 * EffectiveLanguage, which passes only a System choice on to ResolveUiLanguage. PickLocalized then
 * matches such a code exactly, so a raw locale name must be resolved first.
 */
#include "theme_language.h"

namespace tarnleaf::viewer {

ThemeChoice EffectiveTheme(ThemeChoice setting, bool systemUsesDark) {
    if (setting != ThemeChoice::System) return setting;
    return systemUsesDark ? ThemeChoice::Dark : ThemeChoice::Light;
}

Argb ThemeBackground(ThemeChoice effectiveTheme) {
    switch (effectiveTheme) {
        case ThemeChoice::Dark:
            return {255, 14, 13, 11};
        case ThemeChoice::Dim:
            return {255, 30, 32, 35};
        case ThemeChoice::Dusk:
            return {255, 34, 30, 25};
        case ThemeChoice::Light:
        case ThemeChoice::System:
            break;
    }
    // System shares the light colour, so a caller that skipped EffectiveTheme still gets an opaque
    // background.
    return {255, 250, 249, 247};
}

std::string_view ResolveUiLanguage(std::string_view localeName) {
    // "zh_TW.UTF-8" is cut to "zh_TW" and normalised to "zh-tw"; without a '.' or '@', npos keeps
    // the whole name.
    const std::size_t cut = localeName.find_first_of(".@");
    std::string name(localeName.substr(0, cut));
    for (char& c : name) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    auto isLanguage = [&](std::string_view code) {
        return name.starts_with(code) && (name.size() == code.size() || name[code.size()] == '-');
    };
    if (isLanguage("ja")) return "ja";
    if (isLanguage("zh")) {
        // Built by appending: GCC 12 at -O3 misreads `"-" + name.substr(2)` as an overlapping
        // copy (-Wrestrict).
        std::string tags = "-";
        // Hyphens on both sides let the searches match whole tags: "zh-tw" gives "--tw-", and a
        // bare "zh" gives "--". Script is tested before region, so "zh-hans-hk" resolves to
        // "zh-CN".
        tags.append(name, 2);
        tags += '-';
        if (tags.find("-hant-") != std::string::npos) return "en";
        if (tags.find("-hans-") != std::string::npos) return "zh-CN";
        for (std::string_view region : {"-tw-", "-hk-", "-mo-"}) {
            if (tags.find(region) != std::string::npos) return "en";
        }
        return "zh-CN";
    }
    return "en";
}

std::string_view EffectiveLanguage(LanguageChoice setting, std::string_view systemLanguage) {
    if (setting == LanguageChoice::System) return ResolveUiLanguage(systemLanguage);
    return LanguageText(setting);
}

std::string_view PickLocalized(const LocalizedText& text, std::string_view language) {
    std::string_view chosen = text.english;
    if (language == "zh-CN") chosen = text.chinese;
    if (language == "ja") chosen = text.japanese;
    return chosen.empty() ? text.english : chosen;
}

std::string ReaderUrl(LanguageChoice setting, std::string_view systemLanguage) {
    std::string url(kReaderOrigin);
    url += "reader.html?lang=";
    url += EffectiveLanguage(setting, systemLanguage);
    return url;
}

}  // namespace tarnleaf::viewer
