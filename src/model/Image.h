#pragma once
// Images for menu items, the status item and other features: decoded with gdk-pixbuf (PNG, JPEG,
// SVG, ICO, ...) from a file, a file: URL or an http(s): URL. Sizes are in points, one point being
// one pixel. gdk-pixbuf is a module of its own (quillet-image), opened with the first image.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Decoded pixels; only the files that draw or decode include gdk-pixbuf.
typedef struct _GdkPixbuf GdkPixbuf;

namespace quillet {

struct Image {
  std::shared_ptr<GdkPixbuf> pixels;
  double width = 0;  // the size it is shown at, in points
  double height = 0;

  // Makes the image smaller, keeping its aspect ratio, so that it fits the limits; a limit of 0
  // or less is no limit. The width limit goes first.
  void setSizeWithMaxWidth(float maxWidth, float maxHeight);
};

// The larger of these is refused without being read.
inline constexpr size_t kMaxImageBytes = 64 << 20;
// How long a download may take at most; the main loop waits for it.
inline constexpr double kImageDownloadTimeoutSeconds = 5;

// Decodes image data; nothing when it is not an image.
std::optional<Image> imageWithData(std::string_view bytes);
// "~/" is the home folder; "http:", "https:" and "file:" are URLs, anything else a file path.
// A download that takes longer than downloadTimeoutSeconds gives nothing.
std::optional<Image> imageWithPathOrURL(std::string_view text,
                                        double downloadTimeoutSeconds = kImageDownloadTimeoutSeconds);
// The image's pixels as PNG data; nothing when they cannot be encoded.
std::optional<std::string> pngOf(const Image& image);

}  // namespace quillet
