// A per-user store of named values grouped under keys, the counterpart of HKEY_CURRENT_USER.
// Values arrive decoded (text, whole number, list); the readers apply their own size and type
// rules to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnleaf::viewer {

enum class HiveType : std::uint32_t {
    Text = 1,    // UTF-8 text
    Number = 2,  // a whole number that fits a signed 64-bit integer
    List = 3,    // entries of bytes (paths, which need not be UTF-8)
};

struct HiveValue {
    HiveType type = HiveType::Text;
    std::string text;
    std::int64_t number = 0;
    std::vector<std::string> list;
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

}  // namespace tarnleaf::viewer
