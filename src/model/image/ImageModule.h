#pragma once
// The boundary between the runtime and the module that decodes and encodes images with
// gdk-pixbuf. gdk-pixbuf and the codecs under it (libpng, libjpeg...) are mapped only by a run
// that reads or writes an image.

#include <cstddef>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace quillet {

inline constexpr const char* kImageModuleName = "quillet-image";

extern "C" {
// Decodes size bytes of image data; the pixels, with one reference for the caller, and their size
// in pixels, or null when the data is not an image of at least one pixel.
using ImageModuleDecode = GdkPixbuf* (*)(const char* bytes, size_t size, int* width, int* height);
// The pixels as PNG data; false when they cannot be encoded.
using ImageModuleEncodePng = bool (*)(GdkPixbuf* pixels, std::string* png);
}
inline constexpr const char* kImageModuleDecodeSymbol = "quillet_image_decode";
inline constexpr const char* kImageModuleEncodePngSymbol = "quillet_image_encode_png";

}  // namespace quillet
