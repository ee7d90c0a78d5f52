// TarnleafApp's settings: loading, saving, the recent list, the update values and the
// once-per-run first-run decision.
#include <utility>

#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {

void TarnleafApp::LoadSettings() {
    SettingsHive& hive = platform_.hive;
    if (auto theme = ReadHiveString(hive, kSettingsKey, "Theme", kPreferenceBufferBytes)) {
        settings_.theme = ThemeFromText(*theme);
    }
    if (auto view = ReadHiveString(hive, kSettingsKey, "View", kPreferenceBufferBytes)) {
        settings_.view = ViewFromText(*view);
    }
    if (auto color = ReadHiveString(hive, kSettingsKey, "PageColor", kPreferenceBufferBytes)) {
        settings_.pageColor = PageColorFromText(*color);
    }
    if (auto language = ReadHiveString(hive, kSettingsKey, "Language", kPreferenceBufferBytes)) {
        settings_.language = LanguageFromText(*language);
    }
    if (storeKind_ != StoreKind::Memory && updateStoreKey_) LoadUpdateValues(*updateStoreKey_);
    if (smokeTest_) {
        if (auto language = platform_.environment.Get("TARNLEAF_SMOKE_LANGUAGE");
            language && !language->empty()) {
            settings_.language = LanguageFromText(*language);
        }
    }
    settings_.systemLanguage = platform_.desktop.UiLocaleName();
    settings_.recent = ReadRecent(hive);
}

void TarnleafApp::SaveSettings() {
    if (smokeTest_) return;
    platform_.hive.WriteValues(kSettingsKey,
                               {{"Theme", StringValue(ThemeText(settings_.theme))},
                                {"View", StringValue(settings_.view)},
                                {"PageColor", StringValue(PageColorText(settings_.pageColor))},
                                {"Language", StringValue(LanguageText(settings_.language))},
                                {"Recent", RecentValue(settings_.recent)}});
}

void TarnleafApp::AddRecent(const std::filesystem::path& path) {
    AddRecentEntry(settings_.recent, path);
    SaveSettings();
}

void TarnleafApp::ClearRecent() {
    settings_.recent.clear();
    SaveSettings();
}

void TarnleafApp::LoadUpdateValues(std::string_view key) {
    ReadUpdateValues(platform_.hive, key, updates_);
}

void TarnleafApp::ReloadUpdateValues() {
    if (storeKind_ == StoreKind::Memory || !updateStoreKey_) return;
    const bool wasEnabled = updates_.updateCheckEnabled;
    LoadUpdateValues(*updateStoreKey_);
    if (wasEnabled && !updates_.updateCheckEnabled) {
        availableUpdate_.reset();
        ++updateGeneration_;
    }
    // The page shows the switch; a change made by another instance or undone by a failed
    // write must reach it.
    if (wasEnabled != updates_.updateCheckEnabled && readerReady_) SendHost();
}

bool TarnleafApp::SaveUpdateValue(std::string_view name) {
    if (storeKind_ == StoreKind::Memory || smokeTest_) return true;
    if (!updateStoreKey_) return false;
    HiveValue value;
    if (name == "UpdateCheck") {
        value = NumberValue(updates_.updateCheckEnabled ? 1 : 0);
    } else if (name == "UpdateCheckLast") {
        value = NumberValue(updates_.updateCheckLast < 0 ? 0 : updates_.updateCheckLast);
    } else if (name == "UpdateDismissed") {
        value = StringValue(updates_.updateDismissed);
    } else {
        return false;
    }
    return platform_.hive.WriteValues(*updateStoreKey_, {{std::string(name), std::move(value)}});
}

void TarnleafApp::ShowFirstRunIfDue() {
    if (firstRunHandled_) return;
    // The prompt needs to know whether the viewer already is the default reader.
    if (!desktopFactsKnown_) {
        firstRunWaiting_ = true;
        GatherDesktopFacts();
        return;
    }
    firstRunHandled_ = true;
    std::optional<std::string> key;
    if (!smokeTest_) {
        key = storeKind_ == StoreKind::Normal ? std::optional<std::string>(kSettingsKey)
                                              : firstRunStoreKey_;
    }
    const bool shown = key && ReadHiveDWord(platform_.hive, *key, "FirstRunShown") == 1u;
    if (smokeTest_ || !key || shown) return;
    const bool askUpdateCheck = !updates_.updateCheckEnabled;
    const bool askDefaultApp = defaultApp_.available && !defaultApp_.isDefault;
    // Written even when nothing needs asking, so the decision is taken once per user and store.
    if (!platform_.hive.WriteValues(*key, {{"FirstRunShown", NumberValue(1)}})) return;
    if (!askUpdateCheck && !askDefaultApp) return;
    std::string json = "{\"type\":\"firstRun\",\"updateCheck\":";
    json += askUpdateCheck ? "true" : "false";
    json += ",\"defaultApp\":";
    json += askDefaultApp ? "true" : "false";
    json += "}";
    PostToReader(json);
    TraceMark("first-run-shown");
}

bool TarnleafApp::SystemUsesDarkTheme() {
    return platform_.desktop.SystemUsesDarkTheme();
}

void TarnleafApp::ApplyNativeTheme() {
    if (!platform_.window.Exists()) return;
    // No title-bar attribute exists here; the browser's background carries the theme.
    if (webView_ && webView_->OffersDefaultBackgroundColor()) {
        webView_->SetDefaultBackgroundColor(
            ThemeBackground(EffectiveTheme(settings_.theme, SystemUsesDarkTheme())));
    }
}

void TarnleafApp::SendTheme() {
    std::string json = "{\"type\":\"theme\",\"theme\":\"";
    json += ThemeText(settings_.theme);
    json += "\",\"view\":\"";
    json += settings_.view;
    json += "\",\"pageColor\":\"";
    json += PageColorText(settings_.pageColor);
    json += "\"}";
    PostToReader(json);
}

std::string_view TarnleafApp::EffectiveLanguage() const {
    return viewer::EffectiveLanguage(settings_.language, settings_.systemLanguage);
}

std::string_view TarnleafApp::PickLocalized(const LocalizedText& text) const {
    return viewer::PickLocalized(text, EffectiveLanguage());
}

std::string TarnleafApp::ReaderUrl() const {
    return viewer::ReaderUrl(settings_.language, settings_.systemLanguage);
}

}  // namespace tarnleaf::viewer
