// What a picture part really holds, judged by its first bytes and never by its name or declared
// type: a document can store an SVG, an HTML page or a script under an image type.
#pragma once

#include <string_view>

namespace tarnleaf::core {

enum class ImageFormat { None, Png, Jpeg, Gif, Bmp, Tiff, Emf, Wmf };

// The allowed raster or metafile format the bytes start with, or None.
ImageFormat imageFormatOf(std::string_view bytes);

}  // namespace tarnleaf::core
