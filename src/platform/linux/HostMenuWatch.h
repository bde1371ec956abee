#pragma once
// Tells when a menu that a panel shows for the status item leaves the screen. Some panels
// (xfce4-panel's tray) say over dbusmenu when they open the menu but never when it closes, by
// Escape or a click elsewhere. Every panel shows its menus in override-redirect pop-up windows
// of its own, so the menu is gone once the last such window mapped since the opening is unmapped
// or destroyed. A menu announced that no pop-up shows was never on screen: xfce4-panel's tray
// announces the item's menu once when the item appears, to build it, and never again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "library/loop/MainLoop.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class HostMenuWatch {
public:
  explicit HostMenuWatch(std::shared_ptr<X11Connection> x);
  ~HostMenuWatch();
  HostMenuWatch(const HostMenuWatch&) = delete;
  HostMenuWatch& operator=(const HostMenuWatch&) = delete;

  // Watches the pop-ups mapped from just before now (the panel may map its menu before its
  // announcement reaches us) and runs closed once, when they are all gone, or unshown once, when
  // none came; replaces a watch.
  void watch(std::function<void()> closed, std::function<void()> unshown);
  void stop();

private:
  void onEvent(const _XEvent& event);

  std::shared_ptr<X11Connection> x_;
  uint64_t listener_ = 0;
  std::map<XWindow, int64_t> mapped_;  // override-redirect windows on screen, with when they came
  std::set<XWindow> watched_;
  std::function<void()> closed_;
  std::function<void()> unshown_;
  Timer showDeadline_;
};

}  // namespace quillet::platform::linux_desktop
