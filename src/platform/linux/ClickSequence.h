#pragma once
// What made-up clicks need on X and on Wayland alike. Neither has a click count to send:
// programs count the presses that follow one another quickly at one place. So a press of count n
// that does not follow the press of count n - 1 is led by n - 1 quick clicks, and the program
// sees the count asked for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/InputSynthesis.h"
#include "platform/InputState.h"

namespace quillet::platform::linux_desktop {

class ClickSequence {
public:
  // The quick clicks to make before a press of this count.
  int64_t leadingClicks(MouseButton button, Point at, int64_t clickCount) const;
  void pressed(MouseButton button, Point at, int64_t clickCount) { last_ = Press{button, at, clickCount, {}}; }
  // Presses the button for a press of this count with the modifiers held: the quick clicks it
  // needs first, then the press itself, and the modifiers let go. postKey(keyCode, down) and
  // sendButton(down) are the backend's own.
  template <class PostKey, class SendButton>
  void press(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags, PostKey postKey,
             SendButton sendButton) {
    const std::vector<uint16_t> heldKeys = modifierKeyCodes(modifierFlags, kModifierHoldOrder);
    for (uint16_t keyCode : heldKeys) postKey(keyCode, true);
    for (int64_t lead = leadingClicks(button, at, clickCount); lead > 0; --lead) {
      sendButton(true);
      sendButton(false);
    }
    sendButton(true);
    for (uint16_t keyCode : heldKeys) postKey(keyCode, false);
    pressed(button, at, clickCount);
  }
  void released(MouseButton button, Point at);

private:
  struct Press {
    MouseButton button;
    Point at;
    int64_t clickCount;
    std::chrono::steady_clock::time_point releasedAt;
  };
  std::optional<Press> last_;
};

}  // namespace quillet::platform::linux_desktop
