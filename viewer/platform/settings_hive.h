// A per-user store of keys holding typed values, the counterpart of HKEY_CURRENT_USER.
// Values keep their raw bytes so the readers can apply their own size and type rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnleaf::windows_host {

enum class HiveType : std::uint32_t {
    String = 1,  // UTF-16LE text, normally with its terminating NUL
    Binary = 3,
    DWord = 4,        // 32-bit little-endian
    MultiString = 7,  // UTF-16LE entries, each NUL-terminated, then one more NUL
    QWord = 11,       // 64-bit little-endian
};

struct HiveValue {
    HiveType type = HiveType::Binary;
    std::string data;
    friend bool operator==(const HiveValue&, const HiveValue&) = default;
};

class SettingsHive {
public:
    virtual ~SettingsHive() = default;
    // `key` is a path such as "Software\Tarnleaf". Nothing when key or value is missing or
    // unreadable.
    virtual std::optional<HiveValue> ReadValue(std::string_view key, std::string_view name) = 0;
    // Creates the key when missing and replaces the named values together; false changes
    // nothing.
    virtual bool WriteValues(std::string_view key,
                             const std::vector<std::pair<std::string, HiveValue>>& values) = 0;
};

}  // namespace tarnleaf::windows_host
