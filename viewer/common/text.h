// The viewer's two text conversions and its ordinal case folding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnleaf/core/detail/ascii.h"

namespace tarnleaf::viewer {

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);

// Strict UTF-8 to UTF-16: empty for any invalid input (overlong forms, surrogates, truncation).
std::u16string Utf8ToWide(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD; file names on
// this platform are bytes, and the page only takes valid text.
std::string ValidUtf8(std::string_view text);

// Upper-cases one UTF-16 code unit with the simple Unicode mapping; surrogates and units
// without a single-unit upper case stay unchanged.
char16_t OrdinalUpper(char16_t unit);

// Ordinal comparison ignoring case, unit by unit.
bool EqualsOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b);

// The text without its leading and trailing spaces, tabs and line ends.
std::string TrimWhitespace(std::string_view text);

// The bytes are valid UTF-8 (no overlong forms, surrogates or truncation).
bool IsValidUtf8(std::string_view text);

// "%XX" escapes (either case) turned back into their bytes; nothing when an escape is cut short
// or not hexadecimal.
std::optional<std::string> PercentUnescape(std::string_view text);

// ASCII-only case-insensitive equality, for keywords: the core's folding of A to Z.
inline bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
    return core::detail::equalsIgnoreAsciiCase(a, b);
}

}  // namespace tarnleaf::viewer
