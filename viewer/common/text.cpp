/*
 * Converts between UTF-8 and UTF-16 and provides the caseless comparison, trimming and percent
 * decoding used with them. The functions that read UTF-8 share DecodeUtf8, so they agree on what
 * is valid, but they answer bad input differently: Utf8ToWide gives up the whole text, IsValidUtf8
 * reports it, and ValidUtf8 puts U+FFFD in its place. The only lasting state is the case locale,
 * made on first use.
 */
#include "common/text.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

namespace tarnleaf::viewer {

// Does not check cp; callers pass no surrogate and nothing above U+10FFFF. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so it is replaced.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

namespace {

// One code point at text[i]; the number of bytes it takes, or 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates, truncation).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        cp = lead & 0x1F;
        extra = 1;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        cp = lead & 0x0F;
        extra = 2;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        cp = lead & 0x07;
        extra = 3;
        minimum = 0x10000;
    } else {
        // Left over are continuation bytes, C0 and C1, which could only start overlong forms, and
        // F5 upward, which would pass U+10FFFF.
        return 0;
    }
    // Callers keep i below the size, so the subtraction cannot wrap. A three-byte form needs at
    // least three bytes left.
    if (text.size() - i <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Some bad forms show only in the finished value: E0 80 AF decodes to 0x2F, below the 0x800
    // minimum, and ED A0 80 to the surrogate D800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

// One invalid byte empties the whole result, so an empty string can mean empty or invalid input.
// Where that matters, ask IsValidUtf8 first, as FileUrlToPath does.
std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, i, cp);
        if (length == 0) return {};
        if (cp >= 0x10000) {
            // The reverse of the sum in WideToUtf8: U+1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, i, cp);
        if (length == 0) {
            AppendUtf8(out, 0xFFFD);
            // Moves on by one byte only, so a valid character right after the bad byte survives. A
            // cut-off E2 82 at the end gives two U+FFFD.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace {

// The case table of C.UTF-8, independent of whatever locale the process runs in.
locale_t CaseLocale() {
    // Created once and kept for the life of the process. It is null when the system has no C.UTF-8
    // locale, and OrdinalUpper then changes ASCII letters only.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

char16_t OrdinalUpper(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
    }
    // Halves of a pair have no case of their own, so characters outside the basic plane match only
    // when identical.
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    const locale_t locale = CaseLocale();
    if (locale == static_cast<locale_t>(0)) return unit;
    const auto upper = towupper_l(static_cast<wint_t>(unit), locale);
    // A mapping that leaves the basic plane cannot be one UTF-16 unit; keep the original.
    return upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF) ? static_cast<char16_t>(upper)
                                                                    : unit;
}

// Compares unit by unit, so the lengths must agree and no mapping that changes the length applies:
// "ß" does not equal "ss".
bool EqualsOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && OrdinalUpper(a[i]) != OrdinalUpper(b[i])) return false;
    }
    return true;
}

std::string TrimWhitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Yields raw bytes: "%C3%A9" becomes the two bytes C3 A9, and '+' stays a plus. Neither UTF-8 nor
// an escaped NUL is checked here; FileUrlToPath does that itself.
std::optional<std::string> PercentUnescape(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be present: "%4" at the end refuses the whole text, as does a character
        // that is not a hex digit.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = nibble(text[i + 1]);
        const int low = nibble(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
    }
    return out;
}

}  // namespace tarnleaf::viewer
