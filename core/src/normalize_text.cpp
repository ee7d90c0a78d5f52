// Text cleaning for every string the report takes from a document.
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnleaf/core/outline.h"

namespace tarnleaf::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Length of the well-formed UTF-8 character at the start of rest, or 0 when it is not one.
std::size_t validSequenceLength(std::string_view rest) {
    // Reads the first byte unchecked, so rest must not be empty; normalizeText calls this only
    // with a byte of 0x80 or more in front.
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (rest.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if (!isContinuation(byte)) return 0;
        value = (value << 6) | (byte & 0x3Fu);
    }
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below the minimum 0x800; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

// Cap counts bytes of output, not characters.
std::string normalizeText(std::string_view bytes, std::size_t cap) {
    std::string out;
    out.reserve(bytes.size() < cap ? bytes.size() : cap);
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x20 || (byte >= 0x09 && byte <= 0x0D)) {
            // A whitespace run is only noted here and written as one space before the next
            // character kept, so leading and trailing whitespace never reach the output.
            pendingSpace = !out.empty();
            ++i;
            continue;
        }
        // Dropped without setting pendingSpace, so "a", 0x01, "b" becomes "ab".
        if (byte < 0x20 || byte == 0x7F) {
            ++i;
            continue;
        }
        std::string_view character;
        if (byte < 0x80) {
            character = bytes.substr(i, 1);
            i += 1;
        } else if (const std::size_t length = validSequenceLength(bytes.substr(i)); length != 0) {
            character = bytes.substr(i, length);
            i += length;
        } else {
            character = kReplacement;
            // Only one byte is skipped, so a valid character right after a broken one survives: E2
            // 82 41 yields two replacements and then "A".
            i += 1;
        }
        const std::size_t needed = out.size() + (pendingSpace ? 1 : 0) + character.size();
        // Stops before a character that would not fit whole. With cap 4, "ab" followed by a space
        // and a three-byte character needs 6 bytes, so the result is "ab".
        if (needed > cap) break;
        if (pendingSpace) out.push_back(' ');
        out.append(character);
        pendingSpace = false;
    }
    return out;
}

}  // namespace tarnleaf::core
