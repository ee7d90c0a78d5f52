// Effective theme, background colours, UI language resolution and the host's own
// translated texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/main_window.h"
#include "settings.h"

namespace tarnleaf::windows_host {

struct LocalizedText {
    std::string_view english;
    std::string_view chinese;
    std::string_view japanese;
};

inline constexpr LocalizedText kStartupErrorCaption = {
    "Tarnleaf could not start", "Tarnleaf 无法启动", "Tarnleaf を起動できませんでした"};
inline constexpr LocalizedText kInitFailedMessage = {
    "Tarnleaf could not initialize the WebView2 Runtime.", "Tarnleaf 无法初始化 WebView2 Runtime。",
    "Tarnleaf は WebView2 ランタイムを初期化できませんでした。"};
inline constexpr LocalizedText kRuntimeMissingMessage = {
    "Tarnleaf needs the Microsoft Edge WebView2 Runtime. Install or repair WebView2, then try "
    "again.",
    "Tarnleaf 需要 Microsoft Edge WebView2 Runtime。请安装或修复 WebView2，然后重试。",
    "Tarnleaf には Microsoft Edge WebView2 ランタイムが必要です。WebView2 "
    "をインストールまたは修復してから、もう一度お試しください。"};
inline constexpr LocalizedText kSurfaceFailedMessage = {
    "Windows could not create Tarnleaf's reader surface.", "Windows 无法创建 Tarnleaf 的阅读界面。",
    "Windows は Tarnleaf の表示領域を作成できませんでした。"};
inline constexpr LocalizedText kOpenDocumentsTitle = {"Open documents", "打开文档",
                                                      "ドキュメントを開く"};
inline constexpr LocalizedText kWordDocumentsLabel = {"Word documents", "Word 文档",
                                                      "Word ドキュメント"};
inline constexpr LocalizedText kAllFilesLabel = {"All files", "所有文件", "すべてのファイル"};

// The virtual origin of the reader page; the .invalid domain can never resolve.
inline constexpr std::string_view kReaderOrigin = "https://tarnleaf.invalid/";

// Light, Dark, Dim or Dusk: the setting, with System resolved by the desktop's preference.
ThemeChoice EffectiveTheme(ThemeChoice setting, bool systemUsesDark);

// The browser background per effective theme.
Argb ThemeBackground(ThemeChoice effectiveTheme);

// "en", "zh-CN" or "ja" for a locale name such as "zh_TW.UTF-8" or "ja-JP".
std::string_view ResolveUiLanguage(std::string_view localeName);

// The language setting, or the resolved system language when the setting is System.
std::string_view EffectiveLanguage(LanguageChoice setting, std::string_view systemLanguage);

// Chinese for "zh-CN", Japanese for "ja", English otherwise; an empty choice falls back.
std::string_view PickLocalized(const LocalizedText& text, std::string_view language);

// ReaderOrigin + "reader.html?lang=" + the setting when explicit, else the resolved system
// language.
std::string ReaderUrl(LanguageChoice setting, std::string_view systemLanguage);

// A POSIX locale ("ja_JP.UTF-8", "C") in the form the host reports ("ja-JP", ""); names that
// would not fit an 85-character buffer give "".
std::string LocaleNameFromPosix(std::string_view posixLocale);

}  // namespace tarnleaf::windows_host
