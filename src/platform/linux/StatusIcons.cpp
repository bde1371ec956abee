#include "platform/linux/StatusIcons.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "library/GlibPtr.h"
#include "platform/linux/CairoPtr.h"

namespace quillet::platform::linux_desktop {
namespace {

// Wide enough for any title a panel can show; longer ones are cut at this width.
constexpr int kMaxTitleIconWidth = 1024;
// The smallest text that still reads: the sans font's capitals and digits are 7 pixels high at it.
constexpr double kMinLegibleFontPixels = 10;
// A title on several lines has them closer than the font's own spacing: panel slots are low, and
// the outline keeps the lines apart.
constexpr double kWrappedLineSpacing = 0.72;

using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// The size a title is drawn at in an icon of this height, with room for the outline above and
// below.
double fontPixelsForHeight(int height) { return std::max(1.0, (height - 4) * 0.75); }

// A title is one line of text, a line break in it included.
LayoutPtr titleLayout(cairo_t* cairo, const std::string& text) {
  LayoutPtr layout(pango_cairo_create_layout(cairo));
  pango_layout_set_text(layout.get(), text.c_str(), int(text.size()));
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  return layout;
}

void setFont(PangoLayout* layout, double pixels, PangoWeight weight) {
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_weight(font, weight);
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
}

// Takes over the caller's reference. Null becomes an empty pointer because a shared_ptr built from
// null with a deleter would still call g_object_unref on it.
PixbufPtr adopt(GdkPixbuf* pixels) {
  return pixels ? PixbufPtr(pixels, g_object_unref) : nullptr;
}


// Light text with a dark outline reads on light and dark panels alike.
void paintOutlinedText(cairo_t* cairo, PangoLayout* layout, double x, double y) {
  // The layout may have been created for another Cairo context, as in renderTitleIcon, so it is
  // brought in line with this one before its path is taken.
  pango_cairo_update_layout(cairo, layout);
  cairo_move_to(cairo, x, y);
  pango_cairo_layout_path(cairo, layout);
  // A stroke is centred on its path, so a width of 2 puts one pixel outside the glyph and one
  // inside.
  cairo_set_line_width(cairo, 2);
  cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgba(cairo, 0, 0, 0, 0.8);
  // The path is kept for the fill below. Filling second covers the inner half of the stroke, which
  // would otherwise thin the letters.
  cairo_stroke_preserve(cairo);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_fill(cairo);
}

// Cairo keeps premultiplied native-endian words; a pixbuf keeps straight RGBA bytes.
PixbufPtr pixbufFromSurface(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  PixbufPtr pixels = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  if (!pixels) return nullptr;
  // Pending drawing must reach the surface's memory before that memory is read directly.
  cairo_surface_flush(surface);
  const unsigned char* source = cairo_image_surface_get_data(surface);
  const int sourceStride = cairo_image_surface_get_stride(surface);
  guchar* target = gdk_pixbuf_get_pixels(pixels.get());
  const int targetStride = gdk_pixbuf_get_rowstride(pixels.get());
  for (int y = 0; y < height; ++y) {
    // Both buffers may pad their rows, so each row is found by its own stride and not by width
    // times four.
    const auto* row = reinterpret_cast<const uint32_t*>(source + y * sourceStride);
    guchar* out = target + y * targetStride;
    for (int x = 0; x < width; ++x, out += 4) {
      const uint32_t word = row[x];
      const uint32_t alpha = word >> 24;
      // Undoes the premultiplication, rounding to nearest: alpha 128 with a stored 64 gives (64 *
      // 255 + 64) / 128 = 128. Zero alpha skips the division and gives black, and the cap keeps a
      // channel stored above its alpha within a byte.
      auto straight = [alpha](uint32_t premultiplied) {
        return guchar(alpha ? std::min<uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha) : 0);
      };
      out[0] = straight((word >> 16) & 0xff);
      out[1] = straight((word >> 8) & 0xff);
      out[2] = straight(word & 0xff);
      out[3] = guchar(alpha);
    }
  }
  return pixels;
}

}  // namespace

// When the size already matches, the result is the image's own pixbuf and not a copy, so changing
// its pixels would change the image too. A width of 0.3 rounds to 0 and is raised to 1, since a
// pixbuf cannot have an empty side.
PixbufPtr pixelsAtShownSize(const quillet::Image& image) {
  if (!image.pixels) return nullptr;
  const int width = std::max(1, int(std::lround(image.width)));
  const int height = std::max(1, int(std::lround(image.height)));
  if (gdk_pixbuf_get_width(image.pixels.get()) == width && gdk_pixbuf_get_height(image.pixels.get()) == height)
    return image.pixels;
  return adopt(gdk_pixbuf_scale_simple(image.pixels.get(), width, height, GDK_INTERP_BILINEAR));
}

int titleWidthAtHeight(const std::string& text, int height) {
  if (text.empty() || height <= 0) return 0;
  CairoSurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  CairoPtr measure(cairo_create(scratch.get()));
  const LayoutPtr layout = titleLayout(measure.get(), text);
  setFont(layout.get(), fontPixelsForHeight(height), PANGO_WEIGHT_BOLD);
  int width = 0;
  pango_layout_get_pixel_size(layout.get(), &width, nullptr);
  return std::clamp(width + 4, 1, kMaxTitleIconWidth);
}

PixbufPtr renderTitleIcon(const std::string& text, int width, int height) {
  if (text.empty() || width <= 0 || height <= 0) return nullptr;
  width = std::min(width, kMaxTitleIconWidth);
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPtr cairo(cairo_create(surface.get()));
  const LayoutPtr layout = titleLayout(cairo.get(), text);
  // The outline takes a pixel on each side.
  const int roomWidth = std::max(1, width - 2), roomHeight = std::max(1, height - 2);
  pango_layout_set_width(layout.get(), roomWidth * PANGO_SCALE);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
  pango_layout_set_line_spacing(layout.get(), kWrappedLineSpacing);
  // A word broken over two lines gets no hyphen: in a slot that narrow it takes a letter's room.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  PangoRectangle ink{};
  auto inkFits = [&] {
    pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
    return ink.width <= roomWidth && ink.height <= roomHeight;
  };

  // The largest legible size at which the whole text fits, bold where it can be.
  bool fitted = false;
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  for (double pixels = fontPixelsForHeight(height); !fitted && pixels >= kMinLegibleFontPixels; pixels -= 0.5)
    for (PangoWeight weight : {PANGO_WEIGHT_BOLD, PANGO_WEIGHT_NORMAL}) {
      setFont(layout.get(), pixels, weight);
      if ((fitted = inkFits())) break;
    }
  if (!fitted) {
    // Longer than the slot holds at any legible size: the smallest of them (or the height's own
    // size when that is smaller), on as many lines as fit, words broken where they must be, and
    // the last line ends in an ellipsis.
    setFont(layout.get(), std::min(kMinLegibleFontPixels, fontPixelsForHeight(height)), PANGO_WEIGHT_NORMAL);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    for (int lines = std::max(1, roomHeight / 7);; --lines) {
      pango_layout_set_height(layout.get(), -lines);
      if (inkFits() || lines == 1) break;
    }
  }
  paintOutlinedText(cairo.get(), layout.get(), (width - ink.width) / 2.0 - ink.x, (height - ink.height) / 2.0 - ink.y);
  return pixbufFromSurface(surface.get());
}

// Wraps the one pixbuf as a span for the overload below. The deleter does nothing, so the caller's
// reference is left as it was.
GVariant* iconPixmapsVariant(const GdkPixbuf* pixels) {
  if (!pixels) return iconPixmapsVariant(std::span<const PixbufPtr>());
  // Borrowed for the call only.
  const PixbufPtr borrowed(const_cast<GdkPixbuf*>(pixels), [](GdkPixbuf*) {});
  return iconPixmapsVariant(std::span<const PixbufPtr>(&borrowed, 1));
}

// Returns a floating reference. The list type is given in full up front so that a span with no
// usable pixbuf still ends as a valid empty list.
GVariant* iconPixmapsVariant(std::span<const PixbufPtr> pixbufs) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const PixbufPtr& pixbuf : pixbufs) {
    const GdkPixbuf* pixels = pixbuf.get();
    if (!pixels) continue;
    const int width = gdk_pixbuf_get_width(pixels), height = gdk_pixbuf_get_height(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixels);
    const guchar* source = gdk_pixbuf_read_pixels(pixels);
    // Packed without row padding, so a 16 by 16 icon takes 1024 bytes. The sides are widened
    // before multiplying to keep the product out of int range limits.
    std::vector<guchar> argb(size_t(width) * size_t(height) * 4);
    guchar* out = argb.data();
    for (int y = 0; y < height; ++y) {
      const guchar* in = source + y * stride;
      for (int x = 0; x < width; ++x, in += channels, out += 4) {
        // Writing single bytes gives alpha, red, green, blue in that order on any host. Pixels
        // without an alpha channel count as opaque.
        out[0] = hasAlpha ? in[3] : 255;
        out[1] = in[0];
        out[2] = in[1];
        out[3] = in[2];
      }
    }
    // The bytes are copied into the variant, so the vector may go at the end of this round. The
    // builder then takes over the floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&list);
}

std::string pngBytes(const GdkPixbuf* pixels) {
  if (!pixels) return {};
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(const_cast<GdkPixbuf*>(pixels), &buffer, &size, "png", nullptr, nullptr)) return {};
  // Built with the explicit size because PNG data contains zero bytes.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace quillet::platform::linux_desktop
