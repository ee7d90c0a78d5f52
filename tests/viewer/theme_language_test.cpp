/*
 * Checks how a user setting and a system locale together decide the interface language, the theme
 * and the address of the reader page. An explicit setting wins, and the system value counts only
 * for the System choice. The language found this way then selects localized text and goes into the
 * reader's query, with English as the fallback throughout.
 */
#include <gtest/gtest.h>

#include "theme_language.h"

namespace tarnleaf::viewer {
namespace {

TEST(ResolveUiLanguage, LocaleTable) {
    // The language part must match whole, so "jav" and "zhx" give English. For Chinese the script
    // outranks the region: "zh-Hant-CN" is English and "zh-Hans-HK" is zh-CN. Without a script,
    // TW, HK and MO give English. The region must match whole too, so "zh-TWN" falls through to
    // zh-CN.
    const std::pair<const char*, const char*> cases[] = {
        {"ja-JP", "ja"},         {"ja", "ja"},         {"JA_jp.UTF-8", "ja"},
        {"jav", "en"},           {"ja@x", "ja"},       {"zh-CN", "zh-CN"},
        {"zh", "zh-CN"},         {"zh-TW", "en"},      {"zh-Hant-CN", "en"},
        {"zh-Hans-HK", "zh-CN"}, {"zh-SG", "zh-CN"},   {"zh_CN.UTF-8", "zh-CN"},
        {"zh_TW.Big5", "en"},    {"zh_HK", "en"},      {"zh-MO", "en"},
        {"zh_Hant", "en"},       {"zh-hans", "zh-CN"}, {"zhx", "en"},
        {"zh-TWN", "zh-CN"},     {"", "en"},           {"en-US", "en"},
        {"de_DE@euro", "en"},    {"C", "en"},          {".UTF-8", "en"},
    };
    for (const auto& [locale, language] : cases) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(ResolveUiLanguage(locale), language);
    }
}

TEST(EffectiveLanguage, SettingWinsOverSystem) {
    EXPECT_EQ(EffectiveLanguage(LanguageChoice::Ja, "zh-CN"), "ja");
    EXPECT_EQ(EffectiveLanguage(LanguageChoice::En, "ja-JP"), "en");
    EXPECT_EQ(EffectiveLanguage(LanguageChoice::ZhCn, ""), "zh-CN");
    EXPECT_EQ(EffectiveLanguage(LanguageChoice::System, "ja-JP"), "ja");
    EXPECT_EQ(EffectiveLanguage(LanguageChoice::System, "zh-TW"), "en");
}

TEST(PickLocalized, ChoosesByLanguageAndFallsBackToEnglish) {
    EXPECT_EQ(PickLocalized(kOpenDocumentsTitle, "ja"), "ドキュメントを開く");
    EXPECT_EQ(PickLocalized(kStartupErrorCaption, "ja"), "Tarnleaf を起動できませんでした");
    EXPECT_EQ(PickLocalized(kStartupErrorCaption, "zh-CN"), "Tarnleaf 无法启动");
    EXPECT_EQ(PickLocalized(kStartupErrorCaption, "en"), "Tarnleaf could not start");
    EXPECT_EQ(PickLocalized(kStartupErrorCaption, "zh-TW"), "Tarnleaf could not start");
    // The middle text is the Chinese one. Being empty, it counts as untranslated and gives way to
    // English.
    constexpr LocalizedText partial = {"English", "", "日本語"};
    EXPECT_EQ(PickLocalized(partial, "zh-CN"), "English");
    EXPECT_EQ(PickLocalized(partial, "ja"), "日本語");
}

TEST(Theme, EffectiveThemeAndBackgrounds) {
    EXPECT_EQ(EffectiveTheme(ThemeChoice::System, true), ThemeChoice::Dark);
    EXPECT_EQ(EffectiveTheme(ThemeChoice::System, false), ThemeChoice::Light);
    EXPECT_EQ(EffectiveTheme(ThemeChoice::Dim, false), ThemeChoice::Dim);
    EXPECT_EQ(EffectiveTheme(ThemeChoice::Light, true), ThemeChoice::Light);
    const std::pair<ThemeChoice, Argb> colours[] = {
        {ThemeChoice::Light, {255, 250, 249, 247}},
        {ThemeChoice::Dark, {255, 14, 13, 11}},
        {ThemeChoice::Dim, {255, 30, 32, 35}},
        {ThemeChoice::Dusk, {255, 34, 30, 25}},
    };
    for (const auto& [theme, colour] : colours)
        EXPECT_EQ(ThemeBackground(theme), colour);
}

// The query carries the resolved language, not the setting, so System with an empty locale still
// yields lang=en.
TEST(ReaderUrl, LanguageQuery) {
    EXPECT_EQ(ReaderUrl(LanguageChoice::System, "zh_CN.UTF-8"),
              std::string(kReaderOrigin) + "reader.html?lang=zh-CN");
    EXPECT_EQ(ReaderUrl(LanguageChoice::Ja, ""),
              std::string(kReaderOrigin) + "reader.html?lang=ja");
    EXPECT_EQ(ReaderUrl(LanguageChoice::System, ""),
              std::string(kReaderOrigin) + "reader.html?lang=en");
}

TEST(LocaleNameFromPosix, Forms) {
    // The encoding after the dot and the modifier after the at sign are dropped, and the
    // underscore becomes a hyphen. A name of 84 characters is kept whole, while one of 85 gives an
    // empty string rather than a shortened name.
    const std::pair<std::string, std::string> cases[] = {
        {"ja_JP.UTF-8", "ja-JP"},
        {"zh_TW", "zh-TW"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"sr_RS@latin", "sr-RS"},
        {"en", "en"},
        {std::string(84, 'a'), std::string(84, 'a')},
        {std::string(85, 'a'), ""},
    };
    for (const auto& [posix, name] : cases) {
        SCOPED_TRACE(posix);
        EXPECT_EQ(LocaleNameFromPosix(posix), name);
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
