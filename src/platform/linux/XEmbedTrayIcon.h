#pragma once
// An icon in the desktop's XEmbed system tray, the window that owns the selection
// _NET_SYSTEM_TRAY_S<screen> (tint2, trayer, stalonetray, i3bar, polybar, awesome's and icewm's
// trays). The icon docks into the tray that runs now and into every tray that starts later, leaves
// a tray that goes before the tray can leave it behind on the desktop, draws its picture at the
// size the tray gives it, and reports the mouse buttons pressed on it. Plain Xlib and cairo: no
// toolkit is loaded for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "menubar/Image.h"
#include "platform/Geometry.h"
#include "platform/linux/StatusIcons.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// What the icon shows: the image when there is one, else the title.
struct TrayPicture {
  std::optional<quillet::Image> image;
  std::string title;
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
  // The picture at the given height: the image scaled to it, or the title drawn at it.
  PixbufPtr pixelsAtHeight(int height) const;
  // Asks the tray for the width the picture needs at the height it gives.
  void requestWidth();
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
  int requestedWidth_ = 0;
  PixbufPtr shown_;  // the picture at the height it was drawn at
  int shownHeight_ = 0;
};

}  // namespace quillet::platform::linux_desktop
