// Effective theme, background colours, UI language resolution and the host's own
// translated texts.
#pragma once

#include <string>
#include <string_view>

#include "common/locale_name.h"
#include "platform/main_window.h"
#include "settings.h"

namespace tarnleaf::viewer {

struct LocalizedText {
    std::string_view english;
    std::string_view chinese;
    std::string_view japanese;
};

inline constexpr LocalizedText kStartupErrorCaption = {
    "Tarnleaf could not start", "Tarnleaf 无法启动", "Tarnleaf を起動できませんでした"};
inline constexpr LocalizedText kInitFailedMessage = {
    "Tarnleaf could not start its browser, Chromium.", "Tarnleaf 无法启动其浏览器 Chromium。",
    "Tarnleaf はブラウザー Chromium を起動できませんでした。"};
inline constexpr LocalizedText kRuntimeMissingMessage = {
    "Tarnleaf needs Chromium. Install the chromium package, then try again.",
    "Tarnleaf 需要 Chromium。请安装 chromium 软件包，然后重试。",
    "Tarnleaf には Chromium が必要です。chromium "
    "パッケージをインストールしてから、もう一度お試しください。"};
inline constexpr LocalizedText kSurfaceFailedMessage = {
    "Tarnleaf could not create its reader surface.", "Tarnleaf 无法创建阅读界面。",
    "Tarnleaf は表示領域を作成できませんでした。"};
inline constexpr LocalizedText kOpenDocumentsTitle = {"Open documents", "打开文档",
                                                      "ドキュメントを開く"};
inline constexpr LocalizedText kWordDocumentsLabel = {"Word documents", "Word 文档",
                                                      "Word ドキュメント"};
inline constexpr LocalizedText kAllFilesLabel = {"All files", "所有文件", "すべてのファイル"};
// No portal, zenity or kdialog: say what to install and the two ways that need no picker.
inline constexpr LocalizedText kNoFilePickerMessage = {
    "No file chooser is installed. Install zenity (sudo apt install zenity), or drop files on "
    "this window or name them on the command line.",
    "未安装文件选择器。请安装 zenity（sudo apt install zenity），或把文件拖放到此窗口，"
    "或在命令行中指定文件。",
    "ファイル選択ダイアログがインストールされていません。zenity をインストールする"
    "（sudo apt install zenity）か、ファイルをこのウィンドウにドロップするか、"
    "コマンドラインで指定してください。"};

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

}  // namespace tarnleaf::viewer
