#pragma once
// Made-up keys and mouse through the X server's XTEST extension: the server takes them as it takes
// the real keyboard's and mouse's, so they reach the focused window or the one under the pointer,
// grabs and all. Key codes are found through the layout the keyboard types with, by position.
// Each operation returns once the server has taken its events.

#include <chrono>
#include <memory>
#include <optional>

#include "platform/InputSynthesis.h"
#include "platform/linux/LinuxScreens.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// Whether the server takes made-up input (has the XTEST extension).
bool serverTakesMadeUpInput(X11Connection& x);
// One key (an X key code) going down or up.
void fakeKey(X11Connection& x, unsigned keyCode, bool down);

class X11InputSynthesis final : public InputSynthesis {
public:
  X11InputSynthesis(std::shared_ptr<X11Connection> x, const LinuxScreens& screens)
      : x_(std::move(x)), screens_(screens) {}

  // With a window manager the activation is asked of it; without one the focus is set directly.
  void focusApplication(int64_t processIdentifier) override;
  void postKey(uint16_t keyCode, bool down) override;
  void movePointer(Point at) override;
  // X has no click count: programs count the presses that follow one another quickly at one
  // place. A press of count n that does not follow the press of count n - 1 is led by n - 1
  // quick clicks, so that the program sees the count asked for.
  void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) override;
  void releaseButton(MouseButton button, Point at) override;

private:
  void fakeButton(MouseButton button, bool down);
  void holdModifiers(uint64_t modifierFlags, bool down);

  struct Press {
    MouseButton button;
    Point at;
    int64_t clickCount;
    std::chrono::steady_clock::time_point releasedAt;
  };

  std::shared_ptr<X11Connection> x_;
  const LinuxScreens& screens_;
  std::optional<Press> lastPress_;
};

}  // namespace quillet::platform::linux_desktop
