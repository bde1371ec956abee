/*
 * Plays the pointer, buttons and keys through XTest on the fixture's X server, then reads them
 * back from the input state. Most facts are asked for twice, by their own query and through a
 * snapshot, and the two must agree. Each check comes after a settle, once the faked events have
 * been sent.
 */
#include "platform/linux/LinuxInputState.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/keysym.h>

namespace quillet::platform::linux_desktop {
namespace {

class LinuxInput : public X11Fixture {
protected:
  void SetUp() override {
    X11Fixture::SetUp();
    // A skip or fatal failure only returns from the base SetUp, so it has to be checked again
    // before x is used.
    if (IsSkipped() || HasFatalFailure()) return;
    screens = std::make_unique<LinuxScreens>(x);
    input = std::make_unique<LinuxInputState>(x, *screens);
  }
  void TearDown() override {
    // The input state was built on *screens, so it goes first.
    input.reset();
    screens.reset();
  }
  std::unique_ptr<LinuxScreens> screens;
  std::unique_ptr<LinuxInputState> input;
};

TEST_F(LinuxInput, PointerAndMouseButtons) {
  XTestFakeMotionEvent(d(), 0, 100, 200, CurrentTime);
  settle();
  EXPECT_EQ(input->pointer(), (Point{100, 200}));
  EXPECT_EQ(input->snapshot({}).pointer, (Point{100, 200}));
  // X buttons 1, 2, 3 are left, middle, right; the script's 0, 1, 2 are left, right, middle.
  const std::pair<unsigned, int> buttons[] = {{1, 0}, {3, 1}, {2, 2}};
  for (auto [xButton, button] : buttons) {
    XTestFakeButtonEvent(d(), xButton, True, CurrentTime);
    settle();
    // Asking for all eight numbers also catches a press reported under a second button. X button 3
    // must show as 1 alone, and as the mask 1 << 1 = 2 in the snapshot.
    for (int b = 0; b < 8; ++b) EXPECT_EQ(input->mouseButtonDown(b), b == button) << xButton << " " << b;
    EXPECT_EQ(input->snapshot({}).buttons, 1u << button) << xButton;  // the same from one request
    XTestFakeButtonEvent(d(), xButton, False, CurrentTime);
    settle();
    EXPECT_FALSE(input->mouseButtonDown(button));
  }
}

TEST_F(LinuxInput, ModifiersAndKeysHeld) {
  using namespace ModifierFlag;
  EXPECT_EQ(input->modifierFlags(), 0u);
  const std::pair<KeySym, uint64_t> modifiers[] = {
      {XK_Shift_L, kShift}, {XK_Control_L, kControl}, {XK_Alt_L, kOption}, {XK_Super_L, kCommand}};
  for (auto [symbol, flag] : modifiers) {
    key(symbol, true);
    settle();
    EXPECT_EQ(input->modifierFlags(), flag) << symbol;
    EXPECT_EQ(input->snapshot({}).modifierFlags, flag) << symbol;
    key(symbol, false);
  }
  tap(XK_Caps_Lock);
  settle();
  EXPECT_EQ(input->modifierFlags(), kCapsLock);
  EXPECT_EQ(input->snapshot({}).modifierFlags, kCapsLock);
  // Caps Lock stays on after its key is released, so a second tap is needed to turn it off.
  tap(XK_Caps_Lock);

  // Virtual key codes name physical keys: 49 is the space bar, 102 the key left of it on a
  // Japanese keyboard.
  const std::pair<int, unsigned> keys[] = {{49, unsigned(XKeysymToKeycode(d(), XK_space))}, {102, 102}};
  for (auto [keyCode, xKey] : keys) {
    XTestFakeKeyEvent(d(), xKey, True, CurrentTime);
    settle();
    EXPECT_TRUE(input->keyDown(keyCode)) << keyCode;
    EXPECT_FALSE(input->keyDown(keyCode == 49 ? 102 : 49));
    const int asked[] = {49, 102, 52};
    // Bits follow the order of the codes asked for, not their values: 49 is bit 0 (1), 102 is bit
    // 1 (2).
    EXPECT_EQ(input->snapshot(asked).keys, keyCode == 49 ? 1u : 2u) << keyCode;
    XTestFakeKeyEvent(d(), xKey, False, CurrentTime);
    settle();
    EXPECT_FALSE(input->keyDown(keyCode));
  }
  EXPECT_FALSE(input->keyDown(-1));
  EXPECT_FALSE(input->keyDown(52));  // no key there
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
