// What the viewer keeps between runs: the preferences, the recent list and the update values,
// the store this run reads and writes them in, and the once-per-run first-run decision.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launch_options.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/settings_hive.h"
#include "settings.h"
#include "theme_language.h"

namespace tarnleaf::viewer {

// What the first-run prompt asks about.
struct FirstRunQuestions {
    bool updateCheck = false;
    bool defaultApp = false;
};

class SettingsStore {
public:
    SettingsStore(const LaunchOptions& options, SettingsHive& hive, Environment& environment,
                  Desktop& desktop);

    void Load();
    // A smoke run writes nothing.
    void Save();
    void AddRecent(const std::filesystem::path& path);
    void ClearRecent();
    // Each one saves.
    void SetTheme(ThemeChoice theme);
    void SetPageColor(bool pageColor);
    void SetLanguage(LanguageChoice language);
    void SetView(std::string view);

    // The update values again from this run's store; nothing for a run that keeps them in memory.
    void ReloadUpdateValues();
    // "UpdateCheck", "UpdateCheckLast" or "UpdateDismissed" from Updates(); true when stored or
    // when this run keeps them in memory.
    bool SaveUpdateValue(std::string_view name);

    // Decided once per process: the first call marks the store and says what to ask, if
    // anything; later calls say nothing. `defaultAppAskable`: the viewer could become the
    // default reader and is not yet.
    std::optional<FirstRunQuestions> TakeFirstRun(bool defaultAppAskable);
    bool FirstRunHandled() const { return firstRunHandled_; }

    std::string_view EffectiveLanguage() const;
    std::string_view PickLocalized(const LocalizedText& text) const;
    std::string ReaderUrl() const;

    const ViewerSettings& Settings() const { return settings_; }
    const UpdateValues& Updates() const { return updates_; }
    UpdateValues& Updates() { return updates_; }
    StoreKind GetStoreKind() const { return storeKind_; }
    const std::optional<std::string>& UpdateStoreKey() const { return updateStoreKey_; }
    const std::optional<std::string>& FirstRunStoreKey() const { return firstRunStoreKey_; }
    // Whether this run may ask the network for a newer release.
    bool AllowedThisRun() const { return allowedThisRun_; }

private:
    SettingsHive& hive_;
    Environment& environment_;
    Desktop& desktop_;
    bool smokeTest_ = false;
    ViewerSettings settings_;
    UpdateValues updates_;
    bool allowedThisRun_ = false;
    StoreKind storeKind_ = StoreKind::Memory;
    std::optional<std::string> updateStoreKey_;
    std::optional<std::string> firstRunStoreKey_;
    bool firstRunHandled_ = false;
};

}  // namespace tarnleaf::viewer
