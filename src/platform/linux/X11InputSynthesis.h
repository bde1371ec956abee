#pragma once
// Made-up keys and mouse through the X server's XTEST extension: the server takes them as it takes
// the real keyboard's and mouse's, so they reach the focused window or the one under the pointer,
// grabs and all. Key codes are found through the layout the keyboard types with, by position.
// Each operation returns once the server has taken its events.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/InputSynthesis.h"
#include "platform/linux/ClickSequence.h"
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
  // Spare keys go back to standing for nothing.
  ~X11InputSynthesis() override;
  X11InputSynthesis(const X11InputSynthesis&) = delete;
  X11InputSynthesis& operator=(const X11InputSynthesis&) = delete;

  // With a window manager the activation is asked of it; without one the focus is set directly.
  void focusApplication(int64_t processIdentifier) override;
  void postKey(uint16_t keyCode, bool down) override;
  void beginTyping() override;
  void endTyping() override;
  // A key code that stands for no symbol is mapped to the character's keysym. Clients read the
  // new mapping when they handle its notification, which may come after the key: so each
  // character keeps its own spare key until typing has paused for a moment.
  bool typeUnmappedCharacter(char32_t character) override;
  void movePointer(Point at) override;
  // A click count is made of quick clicks (ClickSequence).
  void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) override;
  void releaseButton(MouseButton button, Point at) override;

private:
  void fakeButton(MouseButton button, bool down);
  std::optional<unsigned> freeSpareKey();
  void restoreSpareKeys();

  std::shared_ptr<X11Connection> x_;
  const LinuxScreens& screens_;
  ClickSequence clicks_;
  int typingDepth_ = 0;
  std::vector<unsigned> releasedModifiers_;  // X key codes the user held when typing began
  std::map<char32_t, unsigned> spareKeys_;    // characters and the X key codes standing for them
  unsigned spareKeysTimer_ = 0;
};

}  // namespace quillet::platform::linux_desktop
