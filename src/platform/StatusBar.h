#pragma once
// The applet's item in the desktop's panel: its look, its menu and the clicks on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The item takes menus, images and styled text by reference only, so that the panel interface,
// and everything that sees the platform, does not recompile when their models change.
namespace quillet {
struct Image;
struct Menu;
struct StyledText;
}  // namespace quillet

namespace quillet::platform {

// Special lengths: as wide as the content, or as wide as the panel is high.
inline constexpr double kVariableStatusItemLength = -1;
inline constexpr double kSquareStatusItemLength = -2;

// Mouse events that send the click action (0: the platform's default, left mouse up).
namespace ClickMask {
inline constexpr uint64_t kLeftMouseDown = 2, kLeftMouseUp = 4, kLeftMouseDragged = 64, kPeriodic = 65536;
}

enum class StatusClick { Left, Double, Right };

struct StatusItemActions {
  std::function<void()> click;
  std::function<void()> doubleClick;
  // Right mouse down: this and nothing else (the menu does not open).
  std::function<void()> rightClick;
};

// Runs the action a click sends on an item without a menu (a right click: with one too). Runs a
// copy: the script it calls may remove the item and its actions.
inline void sendClickAction(const StatusItemActions& actions, uint64_t clickMask, StatusClick click) {
  std::function<void()> action;
  switch (click) {
    case StatusClick::Right: action = actions.rightClick; break;
    case StatusClick::Double: action = actions.doubleClick; break;
    case StatusClick::Left:
      // A plain click is a press and a release, without dragging or holding.
      if (clickMask == 0 || (clickMask & (ClickMask::kLeftMouseDown | ClickMask::kLeftMouseUp))) action = actions.click;
      break;
  }
  if (action) action();
}

// One item in the panel; destroying it removes it.
class StatusBarItem {
public:
  virtual ~StatusBarItem() = default;
  virtual void setLength(double length) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setStyledTitle(const StyledText& title) = 0;
  virtual void setToolTip(const std::string& toolTip) = 0;
  virtual void setImage(const std::optional<quillet::Image>& image) = 0;
  virtual void setAlternateImage(const std::optional<quillet::Image>& image) = 0;
  // A left click opens the item's menu instead of sending the click action.
  virtual void setMenu(std::shared_ptr<quillet::Menu> menu) = 0;
  // Opens menu under the item at once and returns; closing and choice reach the menu's targets.
  virtual void popUpMenu(std::shared_ptr<quillet::Menu> menu) = 0;
  // As if the user clicked the item.
  virtual void performClick(StatusClick click) = 0;
};

class StatusBar {
public:
  virtual ~StatusBar() = default;
  // clickMask: ClickMask bits, 0 for the default.
  virtual std::unique_ptr<StatusBarItem> addItem(double length, uint64_t clickMask, StatusItemActions actions) = 0;
};

}  // namespace quillet::platform
