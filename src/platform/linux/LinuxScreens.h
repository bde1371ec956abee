#pragma once
// Screens from the X server's RandR monitors, the primary one first; the work area the window
// manager publishes gives what panels and docks leave free.

#include <functional>
#include <memory>

#include "platform/Screens.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxScreens final : public Screens {
public:
  explicit LinuxScreens(std::shared_ptr<X11Connection> x);
  ~LinuxScreens() override;
  LinuxScreens(const LinuxScreens&) = delete;
  LinuxScreens& operator=(const LinuxScreens&) = delete;

  // Desktop coordinates put the main screen's top-left corner at the origin; the X root window
  // may have it elsewhere.
  std::vector<ScreenInfo> screens() override { return screens_; }
  double menuBarHeight() override { return menuBarHeight_; }
  // Where the main screen's top-left corner is on the X root window.
  Point origin() const { return origin_; }

private:
  void refresh();
  void onEvent(const _XEvent& event);

  std::shared_ptr<X11Connection> x_;
  uint64_t listener_;
  std::vector<ScreenInfo> screens_;
  double menuBarHeight_ = 24;
  Point origin_;
};

}  // namespace quillet::platform::linux_desktop
