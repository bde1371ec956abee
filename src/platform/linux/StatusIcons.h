#pragma once
// Pixels for the panel and its menus: images at the size they are shown at, titles rendered into
// an icon for panels that show icons only, and the wire forms hosts read (ARGB32 pixmaps, PNG).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/Image.h"

namespace quillet::platform::linux_desktop {

// The height panels draw their icons at unless they say otherwise.
inline constexpr int kPanelIconSize = 22;

using PixbufPtr = std::shared_ptr<GdkPixbuf>;

// The image's pixels at its shown size (whole pixels, at least one each way).
PixbufPtr pixelsAtShownSize(const quillet::Image& image);
// The width text takes on one line at the size it is drawn at in an icon of the given height.
int titleWidthAtHeight(const std::string& text, int height = kPanelIconSize);
// The heights StatusNotifier hosts draw icons at; each picks the pixmap nearest its own slot.
inline constexpr int kHostIconSizes[] = {16, 22, 24, 32, 48};
// text drawn on a transparent icon of width x height, centred: on one line at the height's size
// when it has the room, else at the largest size down to the smallest one that still reads
// (capitals 7 pixels high) on as many lines, broken between words, as fit; text that fits at no
// legible size fills the lines that fit and ends in an ellipsis. Null for no text.
PixbufPtr renderTitleIcon(const std::string& text, int width, int height);
// The a(iiay) list of icon pixmaps (width, height, ARGB32 in network byte order), one per
// pixbuf; empty for null.
GVariant* iconPixmapsVariant(const GdkPixbuf* pixels);
GVariant* iconPixmapsVariant(std::span<const PixbufPtr> pixbufs);
// The pixels as PNG bytes; empty when encoding fails.
std::string pngBytes(const GdkPixbuf* pixels);

}  // namespace quillet::platform::linux_desktop
