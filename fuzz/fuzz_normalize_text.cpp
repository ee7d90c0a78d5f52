// normalizeText must always give valid UTF-8 within its cap, with no control bytes and no
// leading, trailing or doubled spaces, and it must leave its own output unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarnleaf/core/outline.h"

namespace {

// Runs one normalizeText call per fuzz input and tests the result. The entry point splits the
// input into a cap and a text, then checks the output with isValidUtf8 and a few direct scans. The
// first broken rule goes to trap, whose abort the fuzzer reports as a crash.
[[noreturn]] void trap(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so they
        // get 0, as do stray continuation bytes.
        std::size_t n = b0 < 0x80                  ? 1
                        : b0 >= 0xC2 && b0 <= 0xDF ? 2
                        : b0 >= 0xE0 && b0 <= 0xEF ? 3
                        : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t value = n == 1   ? b0
                              : n == 2 ? (b0 & 0x1Fu)
                              : n == 3 ? (b0 & 0x0Fu)
                                       : (b0 & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
            value = (value << 6) | (b & 0x3Fu);
        }
        // Catches overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below the
        // three-byte minimum 0x800.
        const std::uint32_t minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : n == 4 ? 0x10000 : 0;
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the cap, so short caps that cut characters are explored too.
    const std::size_t cap = data[0];
    // A one-byte input gives an empty text here.
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = tarnleaf::core::normalizeText(input, cap);
    if (out.size() > cap) trap("longer than the cap");
    if (!isValidUtf8(out)) trap("not valid UTF-8");
    for (const char c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as below
        // 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) trap("control byte left");
    }
    if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) trap("space at an end");
    if (out.find("  ") != std::string::npos) trap("doubled space");
    // The same cap is used again, and out already fits it, so the second pass has no reason to
    // cut.
    if (tarnleaf::core::normalizeText(out, cap) != out) trap("not idempotent");
    return 0;
}
