// Signatures of the picture formats a kept image part may hold.
#include "tarnleaf/core/image_signature.h"

#include <cstdint>

namespace tarnleaf::core {

namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

bool startsWith(std::string_view bytes, std::string_view signature) {
    return bytes.substr(0, signature.size()) == signature;
}

// An enhanced metafile opens with its header record (type 1) whose signature " EMF" sits at
// offset 40.
bool isEmf(std::string_view bytes) {
    return bytes.size() >= 44 && startsWith(bytes, std::string_view("\x01\x00\x00\x00", 4)) &&
           bytes.substr(40, 4) == " EMF";
}

// A Windows metafile opens either with the placeable header's key or with the plain header:
// type 1 (memory) or 2 (disk), a header of 9 words, version 0x0100 or 0x0300.
bool isWmf(std::string_view bytes) {
    if (startsWith(bytes, std::string_view("\xD7\xCD\xC6\x9A", 4))) return true;
    if (bytes.size() < 18) return false;
    const bool type = (byteAt(bytes, 0) == 1 || byteAt(bytes, 0) == 2) && byteAt(bytes, 1) == 0;
    const bool headerWords = byteAt(bytes, 2) == 9 && byteAt(bytes, 3) == 0;
    const bool version = byteAt(bytes, 4) == 0 && (byteAt(bytes, 5) == 1 || byteAt(bytes, 5) == 3);
    return type && headerWords && version;
}

}  // namespace

ImageFormat imageFormatOf(std::string_view bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (startsWith(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return ImageFormat::Gif;
    // "BM" alone would pass any text that starts so; the file size field and the reserved words
    // that must be zero make it a header.
    if (bytes.size() >= 14 && startsWith(bytes, "BM") && byteAt(bytes, 6) == 0 &&
        byteAt(bytes, 7) == 0 && byteAt(bytes, 8) == 0 && byteAt(bytes, 9) == 0) {
        return ImageFormat::Bmp;
    }
    if (startsWith(bytes, std::string_view("II*\0", 4)) ||
        startsWith(bytes, std::string_view("MM\0*", 4))) {
        return ImageFormat::Tiff;
    }
    if (isEmf(bytes)) return ImageFormat::Emf;
    if (isWmf(bytes)) return ImageFormat::Wmf;
    return ImageFormat::None;
}

}  // namespace tarnleaf::core
