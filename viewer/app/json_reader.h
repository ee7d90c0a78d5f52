// The small JSON reader for messages from the reader page and other untrusted JSON: one
// object, its top-level values kept, everything below validated and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnleaf::viewer {

struct BridgeValue {
    enum class Kind { Null, Bool, Number, String, Nested };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8 bytes, escapes decoded
};

// Top-level members by key; a key named twice keeps its last value.
using BridgeMessage = std::map<std::string, BridgeValue, std::less<>>;

inline constexpr std::size_t kMaxJsonNesting = 16;
inline constexpr std::size_t kMaxWebMessageBytes = 65536;

// The whole text must be one object with optional whitespace around it.
std::optional<BridgeMessage> ParseJsonObject(std::string_view text);

// The whole text must be one JSON string with optional whitespace around it.
std::optional<std::string> ParseJsonStringLiteral(std::string_view text);

// A message as the page posted it: the JSON text of an object, or of a string holding one.
std::optional<BridgeMessage> ReadWebMessage(std::string_view json);

// Typed reads: nothing when the key is absent or holds another kind.
std::optional<std::string_view> ReadString(const BridgeMessage& message, std::string_view key);
std::optional<bool> ReadBool(const BridgeMessage& message, std::string_view key);
// A whole number from 0 to 4294967295.
std::optional<std::uint32_t> ReadId(const BridgeMessage& message, std::string_view key);

}  // namespace tarnleaf::viewer
