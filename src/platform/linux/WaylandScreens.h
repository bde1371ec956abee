#pragma once
// Screens on a Wayland session without an X server: the compositor's outputs, in desktop
// coordinates (the main screen's top-left corner at the origin; the main screen is the one at
// the layout's origin, else the first announced). A Wayland client is not told what panels leave
// free, so each screen's visible frame is its whole frame.

#include <memory>
#include <vector>

#include "platform/Screens.h"
#include "platform/linux/WaylandConnection.h"

namespace quillet::platform::linux_desktop {

class WaylandScreens final : public Screens {
public:
  explicit WaylandScreens(std::shared_ptr<WaylandConnection> wayland);
  ~WaylandScreens() override;
  WaylandScreens(const WaylandScreens&) = delete;
  WaylandScreens& operator=(const WaylandScreens&) = delete;

  std::vector<ScreenInfo> screens() override { return screens_; }
  double menuBarHeight() override { return kUsualPanelHeight; }

private:
  void refresh();

  std::shared_ptr<WaylandConnection> wayland_;
  std::vector<ScreenInfo> screens_;
};

}  // namespace quillet::platform::linux_desktop
