#pragma once
// Pixels for the panel and its menus: images at the size they are shown at, titles rendered into
// an icon for panels that show icons only, and the wire forms hosts read (ARGB32 pixmaps, PNG).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "menubar/Image.h"

namespace quillet::platform::linux_desktop {

// The height panels draw their icons at unless they say otherwise.
inline constexpr int kPanelIconSize = 22;

using PixbufPtr = std::shared_ptr<GdkPixbuf>;

// The image's pixels at its shown size (whole pixels, at least one each way).
PixbufPtr pixelsAtShownSize(const quillet::Image& image);
// text drawn on a transparent icon of the given height, as wide as the text; null for no text.
PixbufPtr renderTitleIcon(const std::string& text, int height = kPanelIconSize);
// The heights StatusNotifier hosts draw icons at; each picks the pixmap nearest its own slot.
inline constexpr int kHostIconSizes[] = {16, 22, 24, 32, 48};
// text fitted into a square icon of side size, on as many lines (broken between words where it
// can) as let it be drawn largest: hosts give the item a square slot and shrink a wider icon
// until the text cannot be read. Null for no text.
PixbufPtr renderSquareTitleIcon(const std::string& text, int size);
// The a(iiay) list of icon pixmaps (width, height, ARGB32 in network byte order), one per
// pixbuf; empty for null.
GVariant* iconPixmapsVariant(const GdkPixbuf* pixels);
GVariant* iconPixmapsVariant(std::span<const PixbufPtr> pixbufs);
// The pixels as PNG bytes; empty when encoding fails.
std::string pngBytes(const GdkPixbuf* pixels);

}  // namespace quillet::platform::linux_desktop
