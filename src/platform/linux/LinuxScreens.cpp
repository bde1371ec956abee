/*
 * Builds the screen list from RandR monitors and window manager properties, with the main screen
 * first and its top-left corner moved to 0,0. One pass, refresh, recomputes frames, visible areas,
 * origin and menu bar height together. The constructor runs it once, and later X events run it
 * again through the connection's listener. onChange is called only when the screens or the height
 * differ from those stored.
 */
#include "platform/linux/LinuxScreens.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace quillet::platform::linux_desktop {
namespace {

// The height of a panel when the window manager reports none.

Rect intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  // Frames that only touch count as apart and give an all-zero Rect, whose zero width refresh
  // tests for.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// Right and bottom edges are excluded, so x = 1920 belongs to the neighbour of a 1920 wide screen
// at 0.
bool contains(const Rect& r, double x, double y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

}  // namespace

LinuxScreens::LinuxScreens(std::shared_ptr<X11Connection> x) : x_(std::move(x)) {
  listener_ = x_->addListener([this](const XEvent& event) { onEvent(event); });
  if (x_->alive() && x_->randrEventBase() >= 0)
    XRRSelectInput(x_->display(), x_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  refresh();
}

// The listener captures this, and the shared connection may outlive the object.
LinuxScreens::~LinuxScreens() { x_->removeListener(listener_); }

void LinuxScreens::refresh() {
  // With the connection gone, the last known screens stay in place.
  if (!x_->alive()) return;
  Display* display = x_->display();
  std::vector<Rect> frames;
  size_t main = 0;
  int count = 0;
  XRRMonitorInfo* monitors = x_->randrEventBase() >= 0 ? XRRGetMonitors(display, x_->root(), True, &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    frames.push_back({double(monitors[i].x), double(monitors[i].y), double(monitors[i].width), double(monitors[i].height)});
    if (monitors[i].primary) main = frames.size() - 1;
  }
  const bool anyPrimary = std::any_of(monitors, monitors + count, [](const XRRMonitorInfo& m) { return m.primary; });
  if (monitors) XRRFreeMonitors(monitors);
  // Without RandR monitors the whole default X screen stands in as one frame.
  if (frames.empty()) {
    const int screen = DefaultScreen(display);
    frames.push_back({0, 0, double(DisplayWidth(display, screen)), double(DisplayHeight(display, screen))});
  }
  // Without a primary monitor the main one is the one at the root window's origin.
  if (!anyPrimary)
    if (auto it = std::ranges::find_if(frames, [](const Rect& r) { return contains(r, 0, 0); }); it != frames.end())
      main = size_t(it - frames.begin());
  // Brings the main frame to the front and keeps the others in order: with main = 2, A B C becomes
  // C A B.
  std::rotate(frames.begin(), frames.begin() + main, frames.begin() + main + 1);

  std::optional<Rect> workArea;
  const auto desktop = x_->property32(x_->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  const size_t index = desktop.empty() ? 0 : desktop[0];
  const auto areas = x_->property32(x_->root(), "_NET_WORKAREA", XA_CARDINAL);
  // The property holds four numbers per desktop, so desktop 1 reads entries 4 to 7; an index past
  // the last full group leaves no work area.
  if (index < areas.size() / 4) {
    const unsigned long* a = &areas[4 * index];
    workArea = Rect{double(a[0]), double(a[1]), double(a[2]), double(a[3])};
  }

  double strut = 0;
  const Atom dock = x_->atom("_NET_WM_WINDOW_TYPE_DOCK");
  for (unsigned long window : x_->property32(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto types = x_->property32(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (std::ranges::find(types, dock) == types.end()) continue;
    auto struts = x_->property32(window, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
    // Both properties begin with left, right, top, bottom, so the older one can stand in.
    if (struts.size() < 4) struts = x_->property32(window, "_NET_WM_STRUT", XA_CARDINAL);
    if (struts.size() >= 4) strut = std::max({strut, double(struts[2]), double(struts[3])});  // top, bottom
  }

  // Any client can set a strut: no taller than the screen.
  strut = std::min(strut, double(DisplayHeight(display, DefaultScreen(display))));
  origin_ = {frames[0].x, frames[0].y};
  std::vector<ScreenInfo> screens;
  for (const Rect& frame : frames) {
    Rect visible = workArea ? intersection(frame, *workArea) : frame;
    // A work area that misses this screen would leave it nothing visible, so its full frame is
    // used.
    if (visible.width <= 0) visible = frame;
    // With the main screen at 1920,0, a screen at root 0,0 moves to -1920,0.
    const auto moved = [&](Rect r) { return Rect{r.x - origin_.x, r.y - origin_.y, r.width, r.height}; };
    screens.push_back({moved(frame), moved(visible)});
  }
  const double height = strut > 0 ? strut : kUsualPanelHeight;
  const bool changed = screens != screens_ || height != menuBarHeight_;
  screens_ = std::move(screens);
  menuBarHeight_ = height;
  // Called after the new values are stored, so a callback reads them.
  if (changed && onChange) onChange();
}

void LinuxScreens::onEvent(const XEvent& event) {
  const int base = x_->randrEventBase();
  if (base >= 0 && (event.type == base + RRScreenChangeNotify || event.type == base + RRNotify)) {
    XEvent copy = event;
    // Updates Xlib's cached screen size, which refresh reads through DisplayWidth and
    // DisplayHeight, so it comes first; it needs a non-const event, hence the copy.
    XRRUpdateConfiguration(&copy);
    refresh();
    return;
  }
  if (event.type != PropertyNotify || event.xproperty.window != x_->root()) return;
  const Atom changed = event.xproperty.atom;
  // The client list counts too, since a dock coming or going changes the strut.
  if (changed == x_->atom("_NET_WORKAREA") || changed == x_->atom("_NET_CURRENT_DESKTOP") ||
      changed == x_->atom("_NET_CLIENT_LIST"))
    refresh();
}

}  // namespace quillet::platform::linux_desktop
