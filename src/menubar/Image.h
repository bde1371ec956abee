#pragma once
// Images for menu items, the status item and other features: decoded with gdk-pixbuf (PNG, JPEG,
// SVG, ICO, ...) from a file, a file: URL or an http(s): URL, or an application's icon found
// through its desktop entry. Sizes are in points, one point being one pixel.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
std::optional<Image> imageWithPathOrURL(std::string_view text);
// The icon of the application named by text (a desktop-file id or the application's name, in any
// letter case, or the path of a desktop entry), 32 x 32 points. Nothing when none is found.
std::optional<Image> iconImageWithPath(std::string_view text);

}  // namespace quillet
