#pragma once
// An icon in the desktop's XEmbed system tray, the window that owns the selection
// _NET_SYSTEM_TRAY_S<screen> (tint2, trayer, stalonetray, i3bar, polybar, awesome's and icewm's
// trays). The icon docks into the tray that runs now and into every tray that starts later, leaves
// a tray that goes before the tray can leave it behind on the desktop, draws its picture into
// the slot the tray gives it, and reports the mouse buttons pressed on it. Plain Xlib and cairo: no
// toolkit is loaded for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Image.h"
#include "platform/Geometry.h"
#include "platform/linux/StatusIcons.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// What the icon shows: the image when there is one, else the title.
struct TrayPicture {
  std::optional<quillet::Image> image;
  std::string title;
};

struct SlotSize {
  int width = 0, height = 0;
  bool operator==(const SlotSize&) const = default;
};

// The icon's side of agreeing on its slot with the tray. Trays differ: some give the width asked
// for at a height of their own (trayer), some keep a square or fixed slot whatever is asked
// (tint2, i3bar, polybar, awesome), some fit the size asked for into their own width (icewm), and
// every tray answers a request with a resize. So the icon asks again only with something new to
// ask, a few times at most for one picture, and never for more width than the tray has refused
// once; whatever slot the tray then gives, the picture is drawn into.
class TraySlotRequests {
public:
  // The width the picture takes at a height.
  using WidthAtHeight = std::function<int(int height)>;
  static constexpr size_t kMaxRequestsPerPicture = 3;

  explicit TraySlotRequests(WidthAtHeight widthAt) : widthAt_(std::move(widthAt)) {}

  // A new tray, which has refused nothing yet: the size to make the icon at.
  SlotSize dock(int height);
  // A new picture: the size to ask for, or nothing when the slot has it already.
  std::optional<SlotSize> pictureChanged();
  // The tray gave the icon this slot: the size to ask for next, or nothing.
  std::optional<SlotSize> given(SlotSize slot);

private:
  SlotSize wanted(int height) const;
  std::optional<SlotSize> ask(SlotSize size);

  const WidthAtHeight widthAt_;
  SlotSize asked_, slot_;  // the size asked for last; the icon's size now
  int widthLimit_ = 0;  // the narrower width the tray gave for a wider one asked; 0: none yet
  std::vector<SlotSize> askedForPicture_;
};

class XEmbedTrayIcon {
public:
  // button: X's button number (1 left, 2 middle, 3 right, 4 and up the wheel); pressed: down or up.
  // May destroy the icon.
  using ButtonListener = std::function<void(unsigned button, bool pressed)>;

  XEmbedTrayIcon(std::shared_ptr<X11Connection> x, TrayPicture picture, ButtonListener onButton);
  ~XEmbedTrayIcon();
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

  void setPicture(TrayPicture picture);
  // Whether a tray holds the icon now.
  bool docked() const { return window_ != 0; }
  // The icon's window, 0 while no tray holds it.
  XWindow window() const { return window_; }
  // The icon's place on the X root window; nothing while no tray holds it.
  std::optional<Rect> rootFrame() const;

private:
  void handleEvent(const _XEvent& event);
  // Docks into the tray that owns the selection now, if there is one.
  void findTray();
  void dock(XWindow manager);
  // Destroys the icon's window: a tray that still runs drops the icon.
  void undock();
  // The width the picture takes at a height.
  int widthAtHeight(int height) const;
  // The picture fitted into a slot: the image scaled into it, or the title drawn in it.
  PixbufPtr pixelsInSlot(int width, int height) const;
  // Asks the tray for a slot of that size.
  void requestSize(SlotSize size);
  void draw();

  std::shared_ptr<X11Connection> x_;
  TrayPicture picture_;
  ButtonListener onButton_;
  uint64_t listener_ = 0;
  XAtom selection_ = 0, manager_ = 0, opcode_ = 0;

  // While docked:
  XWindow tray_ = 0;
  XWindow window_ = 0;
  unsigned long colormap_ = 0;  // ours when the tray asked for a visual with an alpha channel
  void* visual_ = nullptr;      // Xlib's Visual
  bool argb_ = false;
  int width_ = 0, height_ = 0;
  TraySlotRequests sizing_{[this](int height) { return widthAtHeight(height); }};
  PixbufPtr shown_;  // the picture in the slot it was drawn in
  SlotSize shownSlot_;
};

}  // namespace quillet::platform::linux_desktop
