#include "platform/linux/WaylandScreens.h"

#include <algorithm>

namespace quillet::platform::linux_desktop {

WaylandScreens::WaylandScreens(std::shared_ptr<WaylandConnection> wayland) : wayland_(std::move(wayland)) {
  wayland_->outputs().changed = [this] { refresh(); };
  refresh();
}

WaylandScreens::~WaylandScreens() { wayland_->outputs().changed = nullptr; }

void WaylandScreens::refresh() {
  auto frames = wayland_->outputs().frames();
  // The screen at the layout's origin is the main one.
  auto main = std::ranges::find_if(frames, [](const Rect& r) { return r.x == 0 && r.y == 0; });
  if (main != frames.end()) std::rotate(frames.begin(), main, main + 1);
  std::vector<ScreenInfo> screens;
  for (const Rect& frame : frames) {
    const Rect moved{frame.x - frames[0].x, frame.y - frames[0].y, frame.width, frame.height};
    screens.push_back({moved, moved});
  }
  if (screens == screens_) return;
  screens_ = std::move(screens);
  if (onChange) onChange();
}

}  // namespace quillet::platform::linux_desktop
