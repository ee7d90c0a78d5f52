// The settings hive on this platform: one readable UTF-8 JSON file, settings.json, in a
// private folder, mode 0600. The viewer's key holds its values at the top level; each isolated
// test store is an object of its own under "tests". Every change is a read-modify-write under
// an exclusive lock, finished by an atomic rename, so neither a crash nor a second instance
// can truncate the file or lose a value.
#pragma once

#include <filesystem>

#include "platform/settings_hive.h"

namespace tarnleaf::viewer {

class FileSettingsHive final : public SettingsHive {
public:
    // `folder` must already be private to this user.
    explicit FileSettingsHive(std::filesystem::path folder);

    std::optional<HiveValue> ReadValue(std::string_view key, std::string_view name) override;
    bool WriteValues(std::string_view key,
                     const std::vector<std::pair<std::string, HiveValue>>& values) override;

    std::filesystem::path SettingsFile() const { return folder_ / "settings.json"; }

private:
    std::filesystem::path folder_;
};

}  // namespace tarnleaf::viewer
