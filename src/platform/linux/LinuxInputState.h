#pragma once
// Pointer, modifier, key and mouse-button state as the X server sees it now.

#include <memory>

#include "platform/InputState.h"
#include "platform/linux/LinuxScreens.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxInputState final : public InputState {
public:
  // The pointer is given in the screens' coordinates.
  LinuxInputState(std::shared_ptr<X11Connection> x, const LinuxScreens& screens)
      : x_(std::move(x)), screens_(screens) {}

  Point pointer() override;
  // X has no secondary-function modifier: kFunction is never set.
  uint64_t modifierFlags() override;
  bool keyDown(int keyCode) override;
  // Buttons 0 to 2 only: the core protocol reports no state for buttons past the wheel.
  bool mouseButtonDown(int button) override;
  // Two requests: the pointer query, which also gives the modifiers and buttons, and the key map
  // when key codes are asked about.
  InputSnapshot snapshot(std::span<const int> keyCodes) override;

private:
  std::shared_ptr<X11Connection> x_;
  const LinuxScreens& screens_;
};

}  // namespace quillet::platform::linux_desktop
