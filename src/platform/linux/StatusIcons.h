#pragma once
// Pixels for the panel and its menus: images at the size they are shown at, titles rendered into
// an icon for panels that show icons only, and the wire forms hosts read (ARGB32 pixmaps, PNG).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <memory>
#include <string>

#include "menubar/Image.h"

namespace quillet::platform::linux_desktop {

// The height panels draw their icons at unless they say otherwise.
inline constexpr int kPanelIconSize = 22;

using PixbufPtr = std::shared_ptr<GdkPixbuf>;

// The image's pixels at its shown size (whole pixels, at least one each way).
PixbufPtr pixelsAtShownSize(const quillet::Image& image);
// text drawn on a transparent icon of the given height, as wide as the text; null for no text.
PixbufPtr renderTitleIcon(const std::string& text, int height = kPanelIconSize);
// The a(iiay) list of icon pixmaps (width, height, ARGB32 in network byte order); empty for null.
GVariant* iconPixmapsVariant(const GdkPixbuf* pixels);
// The pixels as PNG bytes; empty when encoding fails.
std::string pngBytes(const GdkPixbuf* pixels);

}  // namespace quillet::platform::linux_desktop
