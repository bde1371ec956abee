#include "platform/linux/XEmbedTrayIcon.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <cairo-xlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/CairoPtr.h"

namespace quillet::platform::linux_desktop {
namespace {

// The system-tray protocol's request to dock, and XEmbed's "map me" flag.
constexpr long kRequestDock = 0;
constexpr unsigned long kXEmbedVersion = 0, kXEmbedMapped = 1;
// StructureNotifyMask reports the icon's own resizes and its return to the root window; without it
// the size kept here would go stale.
constexpr long kIconEvents = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;


// The smallest size the icon should get: trays that size icons to their content read it.
void setSizeHints(Display* display, Window window, SlotSize size) {
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize;
  hints.min_width = hints.base_width = size.width;
  hints.min_height = hints.base_height = size.height;
  XSetWMNormalHints(display, window, &hints);
}

// A pixbuf keeps straight RGBA bytes; cairo wants premultiplied native-endian words.
CairoSurfacePtr surfaceFromPixels(const GdkPixbuf* pixels) {
  const int width = gdk_pixbuf_get_width(pixels), height = gdk_pixbuf_get_height(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixels);
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const guchar* source = gdk_pixbuf_read_pixels(pixels);
  unsigned char* target = cairo_image_surface_get_data(surface.get());
  const int targetStride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride, not by width times channels, because either side may pad its rows.
    const guchar* in = source + y * stride;
    auto* out = reinterpret_cast<uint32_t*>(target + y * targetStride);
    for (int x = 0; x < width; ++x, in += channels) {
      const uint32_t alpha = hasAlpha ? in[3] : 255;
      // Scales a colour by alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. At alpha 255 the value is unchanged.
      auto premultiplied = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
      out[x] = alpha << 24 | premultiplied(in[0]) << 16 | premultiplied(in[1]) << 8 | premultiplied(in[2]);
    }
  }
  // Cairo has to be told that its pixels were written behind its back, or it may go on using what
  // it cached.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace

SlotSize TraySlotRequests::dock(int height) {
  widthLimit_ = 0;
  askedForPicture_.clear();
  // The icon is made at that size: a tray that keeps it sends no resize.
  slot_ = asked_ = wanted(height);
  askedForPicture_.push_back(asked_);
  return asked_;
}

std::optional<SlotSize> TraySlotRequests::pictureChanged() {
  askedForPicture_.clear();
  return ask(wanted(slot_.height));
}

std::optional<SlotSize> TraySlotRequests::given(SlotSize slot) {
  slot_ = slot;
  if (slot == asked_) return std::nullopt;
  if (slot.width < asked_.width) widthLimit_ = slot.width;
  // A tray that gave the width asked for chose the height: the picture's width at that height is
  // new to ask. One that chose the width too may have scaled the size asked into its own width.
  return ask(wanted(slot.width == asked_.width ? slot.height : asked_.height));
}

SlotSize TraySlotRequests::wanted(int height) const {
  const int width = widthAt_(height);
  return {widthLimit_ > 0 ? std::min(width, widthLimit_) : width, height};
}

std::optional<SlotSize> TraySlotRequests::ask(SlotSize size) {
  if (size == slot_ || askedForPicture_.size() >= kMaxRequestsPerPicture ||
      std::ranges::find(askedForPicture_, size) != askedForPicture_.end())
    return std::nullopt;
  askedForPicture_.push_back(size);
  asked_ = size;
  return size;
}

XEmbedTrayIcon::XEmbedTrayIcon(std::shared_ptr<X11Connection> x, TrayPicture picture, ButtonListener onButton)
    : x_(std::move(x)), picture_(std::move(picture)), onButton_(std::move(onButton)) {
  if (!x_->alive()) return;
  Display* display = x_->display();
  selection_ = x_->atom(fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(display)).c_str());
  manager_ = x_->atom("MANAGER");
  opcode_ = x_->atom("_NET_SYSTEM_TRAY_OPCODE");
  // A tray that starts announces itself to the root window's structure listeners.
  XWindowAttributes root;
  // XSelectInput replaces this client's whole mask for the window, so the present one is kept in;
  // otherwise the connection's property changes on the root would stop.
  if (XGetWindowAttributes(display, x_->root(), &root))
    XSelectInput(display, x_->root(), root.your_event_mask | StructureNotifyMask);
  listener_ = x_->addListener([this](const XEvent& event) { handleEvent(event); });
  // Looked for only after the mask and the listener are in place, so a tray that starts in between
  // is still heard of. The test of window_ keeps its announcement from docking the icon twice.
  findTray();
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  // The listener captures this, so no event may reach it once the teardown begins.
  x_->removeListener(listener_);
  undock();
}

void XEmbedTrayIcon::setPicture(TrayPicture picture) {
  picture_ = std::move(picture);
  shown_.reset();
  if (!window_) return;
  if (const auto size = sizing_.pictureChanged())
    requestSize(*size);
  draw();
}

std::optional<Rect> XEmbedTrayIcon::rootFrame() const {
  if (!window_ || !x_->alive()) return std::nullopt;
  int left = 0, top = 0;
  Window child = 0;
  // The docked window lies inside the tray's, so its own position is relative to that; translating
  // its corner (0, 0) gives root coordinates.
  if (!XTranslateCoordinates(x_->display(), window_, x_->root(), 0, 0, &left, &top, &child)) return std::nullopt;
  return Rect{double(left), double(top), double(width_), double(height_)};
}

void XEmbedTrayIcon::findTray() {
  if (window_ || !x_->alive()) return;
  const Window owner = XGetSelectionOwner(x_->display(), selection_);
  if (owner) dock(owner);
}

void XEmbedTrayIcon::dock(XWindow manager) {
  Display* display = x_->display();
  // Hear of the tray's end; a tray that is already gone fails this, and the owner check below.
  if (x_->withErrorsTrapped([&] { XSelectInput(display, manager, StructureNotifyMask); }) != Success) return;
  if (XGetSelectionOwner(display, selection_) != manager) return;
  tray_ = manager;

  // A tray that composites its icons names the visual they should have, one with an alpha channel.
  // Otherwise the icon shows the tray's background behind its picture.
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  int depth = DefaultDepth(display, DefaultScreen(display));
  argb_ = false;
  if (const auto named = x_->property32(manager, "_NET_SYSTEM_TRAY_VISUAL", XA_VISUALID); !named.empty()) {
    XVisualInfo wanted{};
    wanted.visualid = named.front();
    int count = 0;
    if (XVisualInfo* found = XGetVisualInfo(display, VisualIDMask, &wanted, &count)) {
      if (count > 0 && found->depth == 32) {
        visual = found->visual;
        depth = 32;
        argb_ = true;
      }
      XFree(found);
    }
  }
  XSetWindowAttributes attributes{};
  unsigned long mask = CWEventMask;
  attributes.event_mask = kIconEvents;
  if (argb_) {
    colormap_ = XCreateColormap(display, x_->root(), visual, AllocNone);
    attributes.colormap = colormap_;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    mask |= CWColormap | CWBackPixel | CWBorderPixel;
  } else {
    attributes.background_pixmap = ParentRelative;
    mask |= CWBackPixmap;
  }
  visual_ = visual;
  const SlotSize size = sizing_.dock(kPanelIconSize);
  width_ = size.width;
  height_ = size.height;
  window_ = XCreateWindow(display, x_->root(), 0, 0, unsigned(width_), unsigned(height_), 0, depth, InputOutput,
                          visual, mask, &attributes);

  const unsigned long info[] = {kXEmbedVersion, kXEmbedMapped};
  XChangeProperty(display, window_, x_->atom("_XEMBED_INFO"), x_->atom("_XEMBED_INFO"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  // Trays that list their icons by name show the program's.
  const char* name = g_get_prgname() ? g_get_prgname() : "quillet";
  XClassHint classHint{const_cast<char*>(name), const_cast<char*>("Quillet")};
  XSetClassHint(display, window_, &classHint);
  XStoreName(display, window_, name);
  setSizeHints(display, window_, size);

  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = manager;
  request.xclient.message_type = opcode_;
  request.xclient.format = 32;
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = kRequestDock;
  request.xclient.data.l[2] = long(window_);
  x_->withErrorsTrapped([&] { XSendEvent(display, manager, False, NoEventMask, &request); });
}

void XEmbedTrayIcon::undock() {
  if (window_ && x_->alive()) {
    XDestroyWindow(x_->display(), window_);
    if (colormap_) XFreeColormap(x_->display(), colormap_);
    XFlush(x_->display());
  }
  window_ = tray_ = 0;
  colormap_ = 0;
  visual_ = nullptr;
  shown_.reset();
}

int XEmbedTrayIcon::widthAtHeight(int height) const {
  if (!picture_.image) return picture_.title.empty() ? height : titleWidthAtHeight(picture_.title, height);
  const quillet::Image& image = *picture_.image;
  if (image.height <= 0) return height;
  // The image keeps its proportions at the tray's height.
  return std::max(1, int(std::lround(image.width * height / image.height)));
}

PixbufPtr XEmbedTrayIcon::pixelsInSlot(int width, int height) const {
  if (width <= 0 || height <= 0) return nullptr;
  if (!picture_.image) return renderTitleIcon(picture_.title, width, height);
  const quillet::Image& image = *picture_.image;
  if (!image.pixels || image.width <= 0 || image.height <= 0) return nullptr;
  // As high as the slot, or less where the slot is too narrow for the image's proportions.
  const double scale = std::min(height / image.height, width / image.width);
  const int shownWidth = std::max(1, int(std::lround(image.width * scale)));
  const int shownHeight = std::max(1, int(std::lround(image.height * scale)));
  return PixbufPtr(gdk_pixbuf_scale_simple(image.pixels.get(), shownWidth, shownHeight, GDK_INTERP_BILINEAR),
                   g_object_unref);
}

void XEmbedTrayIcon::requestSize(SlotSize size) {
  if (!window_ || !x_->alive()) return;
  // Trays that size icons to their content read the hints or take the resize; others keep theirs.
  setSizeHints(x_->display(), window_, size);
  XResizeWindow(x_->display(), window_, unsigned(size.width), unsigned(size.height));
}

void XEmbedTrayIcon::draw() {
  if (!window_ || !x_->alive() || width_ <= 0 || height_ <= 0) return;
  Display* display = x_->display();
  const SlotSize slot{width_, height_};
  if (!shown_ || shownSlot_ != slot) {
    shown_ = pixelsInSlot(width_, height_);
    shownSlot_ = slot;
  }
  CairoSurfacePtr target(cairo_xlib_surface_create(display, window_, static_cast<Visual*>(visual_), width_, height_));
  CairoPtr cairo(cairo_create(target.get()));
  if (argb_) {
    cairo_set_operator(cairo.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo.get(), 0, 0, 0, 0);
    cairo_paint(cairo.get());
    cairo_set_operator(cairo.get(), CAIRO_OPERATOR_OVER);
  } else {
    // The tray's own background, which the picture goes over.
    XClearWindow(display, window_);
  }
  if (shown_) {
    if (CairoSurfacePtr picture = surfaceFromPixels(shown_.get())) {
      // Centred in a slot larger than the picture.
      const int left = (width_ - gdk_pixbuf_get_width(shown_.get())) / 2;
      const int top = (height_ - gdk_pixbuf_get_height(shown_.get())) / 2;
      cairo_set_source_surface(cairo.get(), picture.get(), left, top);
      cairo_paint(cairo.get());
    }
  }
  cairo.reset();
  cairo_surface_flush(target.get());
  XFlush(display);
}

void XEmbedTrayIcon::handleEvent(const XEvent& event) {
  switch (event.type) {
    case ClientMessage:
      // A tray that starts announces the selection it took on the root window.
      if (event.xclient.window == x_->root() && event.xclient.message_type == manager_ &&
          XAtom(event.xclient.data.l[1]) == selection_ && !window_)
        dock(XWindow(event.xclient.data.l[2]));
      return;
    case DestroyNotify:
      if (tray_ && event.xdestroywindow.window == tray_) {
        undock();
        findTray();
      }
      return;
    case ReparentNotify:
      // A tray that ends hands its icons back to the root window, where they would stay on show.
      if (window_ && event.xreparent.window == window_ && event.xreparent.parent == x_->root()) {
        const XWindow tray = tray_;
        undock();
        if (XGetSelectionOwner(x_->display(), selection_) != tray) findTray();
      }
      return;
    case ConfigureNotify:
      if (window_ && event.xconfigure.window == window_ &&
          (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        if (const auto size = sizing_.given({width_, height_})) requestSize(*size);
        draw();
      }
      return;
    case Expose:
      if (window_ && event.xexpose.window == window_ && event.xexpose.count == 0) draw();
      return;
    case ButtonPress:
    case ButtonRelease:
      if (window_ && event.xbutton.window == window_) {
        // The listener may destroy the icon: a copy, and nothing of ours touched after it.
        const ButtonListener listener = onButton_;
        listener(event.xbutton.button, event.type == ButtonPress);
      }
      return;
    default: return;
  }
}

}  // namespace quillet::platform::linux_desktop
