/*
 * Keeps the preferences, the recent list and the update values in memory and writes changes
 * through to the settings hive. The constructor derives from the launch options which keys this
 * run uses; Load then fills the members. Load has to come before the setters, because Save writes
 * all five preference values from memory and would otherwise replace the stored ones with
 * defaults. Preferences stay under kSettingsKey in every run, while the update values and the
 * first-run mark can move to a test key or, for the update values, to memory alone.
 */
#include "settings_store.h"

#include <utility>

namespace tarnleaf::viewer {

SettingsStore::SettingsStore(const LaunchOptions& options, SettingsHive& hive,
                             Environment& environment, Desktop& desktop)
    : hive_(hive), environment_(environment), desktop_(desktop), smokeTest_(options.smokeTest) {
    if (!IsDiagnosticRun(options)) {
        allowedThisRun_ = true;
        storeKind_ = StoreKind::Normal;
        updateStoreKey_ = std::string(kSettingsKey);
        firstRunStoreKey_ = std::string(kSettingsKey);
    } else {
        // A diagnostic run may check for updates only when it was given a URL to ask, and a smoke
        // test not even then.
        allowedThisRun_ = options.updateCheckUrl.has_value() && !options.smokeTest;
        storeKind_ = options.updateCheckStore ? StoreKind::TestKey : StoreKind::Memory;
        if (options.updateCheckStore) {
            // A store named "a1" becomes the key "Software\Tarnleaf-tests\a1".
            updateStoreKey_ = std::string(kTestsKey) + "\\" + *options.updateCheckStore;
        }
        // Independent of the update store. Without this option a diagnostic run has no first-run
        // key, and TakeFirstRun asks nothing.
        if (options.firstRunStore) {
            firstRunStoreKey_ = std::string(kTestsKey) + "\\" + *options.firstRunStore;
        }
    }
}

// A preference that is missing or unreadable leaves its member as it was, which on the first call
// is the default.
void SettingsStore::Load() {
    if (auto theme = ReadHiveString(hive_, kSettingsKey, "Theme", kPreferenceBufferBytes)) {
        settings_.theme = ThemeFromText(*theme);
    }
    if (auto view = ReadHiveString(hive_, kSettingsKey, "View", kPreferenceBufferBytes)) {
        settings_.view = ViewFromText(*view);
    }
    if (auto color = ReadHiveString(hive_, kSettingsKey, "PageColor", kPreferenceBufferBytes)) {
        settings_.pageColor = PageColorFromText(*color);
    }
    if (auto language = ReadHiveString(hive_, kSettingsKey, "Language", kPreferenceBufferBytes)) {
        settings_.language = LanguageFromText(*language);
    }
    if (storeKind_ != StoreKind::Memory && updateStoreKey_) {
        ReadUpdateValues(hive_, *updateStoreKey_, updates_);
    }
    // Comes after the hive read so that the environment wins. An unknown word there selects
    // System, not the stored language.
    if (smokeTest_) {
        if (auto language = environment_.Get("TARNLEAF_SMOKE_LANGUAGE");
            language && !language->empty()) {
            settings_.language = LanguageFromText(*language);
        }
    }
    // Asked of the desktop on each load and not written by Save.
    settings_.systemLanguage = desktop_.UiLocaleName();
    settings_.recent = ReadRecent(hive_);
}

void SettingsStore::Save() {
    if (smokeTest_) return;
    hive_.WriteValues(kSettingsKey, {{"Theme", StringValue(ThemeText(settings_.theme))},
                                     {"View", StringValue(settings_.view)},
                                     {"PageColor", StringValue(PageColorText(settings_.pageColor))},
                                     {"Language", StringValue(LanguageText(settings_.language))},
                                     {"Recent", RecentValue(settings_.recent)}});
}

void SettingsStore::AddRecent(const std::filesystem::path& path) {
    AddRecentEntry(settings_.recent, path);
    Save();
}

void SettingsStore::ClearRecent() {
    settings_.recent.clear();
    Save();
}

void SettingsStore::SetTheme(ThemeChoice theme) {
    settings_.theme = theme;
    Save();
}

void SettingsStore::SetPageColor(bool pageColor) {
    settings_.pageColor = pageColor;
    Save();
}

void SettingsStore::SetLanguage(LanguageChoice language) {
    settings_.language = language;
    Save();
}

// The text is kept as given, without ViewFromText; anything but "reading" comes back as "page" in
// the next run.
void SettingsStore::SetView(std::string view) {
    settings_.view = std::move(view);
    Save();
}

void SettingsStore::ReloadUpdateValues() {
    if (storeKind_ == StoreKind::Memory || !updateStoreKey_) return;
    ReadUpdateValues(hive_, *updateStoreKey_, updates_);
}

bool SettingsStore::SaveUpdateValue(std::string_view name) {
    // Comes before the name is looked at, so such a run reports success even for an unknown name.
    if (storeKind_ == StoreKind::Memory || smokeTest_) return true;
    if (!updateStoreKey_) return false;
    HiveValue value;
    if (name == "UpdateCheck") {
        value = NumberValue(updates_.updateCheckEnabled ? 1 : 0);
    } else if (name == "UpdateCheckLast") {
        // ReadUpdateValues ignores a negative time, so 0 is stored in its place.
        value = NumberValue(updates_.updateCheckLast < 0 ? 0 : updates_.updateCheckLast);
    } else if (name == "UpdateDismissed") {
        value = StringValue(updates_.updateDismissed);
    } else {
        return false;
    }
    return hive_.WriteValues(*updateStoreKey_, {{std::string(name), std::move(value)}});
}

std::optional<FirstRunQuestions> SettingsStore::TakeFirstRun(bool defaultAppAskable) {
    if (firstRunHandled_) return std::nullopt;
    // Set before anything can fail, so a failed write also uses up this process's only decision.
    firstRunHandled_ = true;
    std::optional<std::string> key;
    // A diagnostic run uses only its own first-run key and so leaves the user's mark alone.
    if (!smokeTest_) {
        key = storeKind_ == StoreKind::Normal ? std::optional<std::string>(kSettingsKey)
                                              : firstRunStoreKey_;
    }
    const bool shown = key && ReadHiveDWord(hive_, *key, "FirstRunShown") == 1u;
    if (smokeTest_ || !key || shown) return std::nullopt;
    // Updates are asked about only while the check is off, which relies on Load having read the
    // stored flag. If the mark below cannot be written nothing is asked, since the next run would
    // ask again.
    const FirstRunQuestions questions{!updates_.updateCheckEnabled, defaultAppAskable};
    // Written even when nothing needs asking, so the decision is taken once per user and store.
    if (!hive_.WriteValues(*key, {{"FirstRunShown", NumberValue(1)}})) return std::nullopt;
    if (!questions.updateCheck && !questions.defaultApp) return std::nullopt;
    return questions;
}

std::string_view SettingsStore::EffectiveLanguage() const {
    // The qualifier is needed: inside the class the plain name finds the member, which hides the
    // free function.
    return viewer::EffectiveLanguage(settings_.language, settings_.systemLanguage);
}

std::string_view SettingsStore::PickLocalized(const LocalizedText& text) const {
    return viewer::PickLocalized(text, EffectiveLanguage());
}

std::string SettingsStore::ReaderUrl() const {
    return viewer::ReaderUrl(settings_.language, settings_.systemLanguage);
}

}  // namespace tarnleaf::viewer
