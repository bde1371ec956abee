#pragma once
// The screens, the main one first, and what panels leave free of them.

#include <functional>
#include <vector>

#include "platform/Geometry.h"

namespace quillet::platform {

struct ScreenInfo {
  Rect frame;
  Rect visibleFrame;  // without panels and docks
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The panel's height where the desktop does not tell it.
inline constexpr double kUsualPanelHeight = 24;

class Screens {
public:
  virtual ~Screens() = default;
  // The first screen is the main one (the one with the panel).
  virtual std::vector<ScreenInfo> screens() = 0;
  // Height of the panel that holds the status item, in pixels.
  virtual double menuBarHeight() = 0;

  // Runs on the main thread after the screens or the space they leave free changed.
  std::function<void()> onChange;
};

}  // namespace quillet::platform
