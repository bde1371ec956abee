#include "platform/linux/LinuxHotKeyRegistry.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/keysym.h>

#include <cstdlib>

namespace quillet::platform::linux_desktop {
namespace {

constexpr uint16_t kSpace = 49, kA = 0;
constexpr uint32_t kCommandShift = 0x100 | 0x200, kCommandControl = 0x100 | 0x1000;

class LinuxHotKeys : public X11Fixture {
protected:
  void SetUp() override {
    X11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    registry = std::make_unique<LinuxHotKeyRegistry>(x);
    registry->onPress = [this](uint32_t id) { pressed.push_back(id); };
  }
  void TearDown() override { registry.reset(); }

  // Presses the key with the modifiers held, and lets everything go again.
  void press(KeySym symbol, std::initializer_list<KeySym> modifiers) {
    for (KeySym m : modifiers) key(m, true);
    tap(symbol);
    for (KeySym m : modifiers) key(m, false);
    settle();
  }
  std::vector<uint32_t> takePresses() { return std::exchange(pressed, {}); }

  std::unique_ptr<LinuxHotKeyRegistry> registry;
  std::vector<uint32_t> pressed;
};

TEST_F(LinuxHotKeys, FiresOncePerPressOfTheExactCombination) {
  ASSERT_TRUE(registry->registerHotKey(7, "", kSpace, kCommandShift));
  press(XK_space, {XK_Super_L, XK_Shift_L});
  EXPECT_EQ(takePresses(), std::vector<uint32_t>{7});
  // Other modifiers, or one more, are another combination.
  press(XK_space, {XK_Super_L});
  press(XK_space, {XK_Super_L, XK_Shift_L, XK_Control_L});
  press(XK_space, {});
  EXPECT_TRUE(takePresses().empty());

  // A key held down repeats as presses: the hot key fires for the first only.
  key(XK_Super_L, true);
  key(XK_Shift_L, true);
  for (int i = 0; i < 3; ++i) key(XK_space, true);
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Super_L, false);
  settle();
  EXPECT_EQ(takePresses(), std::vector<uint32_t>{7});

  registry->unregisterHotKey(7);
  press(XK_space, {XK_Super_L, XK_Shift_L});
  EXPECT_TRUE(takePresses().empty());
}

TEST_F(LinuxHotKeys, FiresWithTheLockKeysOn) {
  ASSERT_TRUE(registry->registerHotKey(1, "", kSpace, kCommandShift));
  for (KeySym lock : {XK_Num_Lock, XK_Caps_Lock}) {
    tap(lock);
    press(XK_space, {XK_Super_L, XK_Shift_L});
  }
  EXPECT_EQ(takePresses(), (std::vector<uint32_t>{1, 1}));
}

TEST_F(LinuxHotKeys, OneCombinationRegisteredTwiceFiresBothAndOutlivesEither) {
  ASSERT_TRUE(registry->registerHotKey(1, "", kSpace, kCommandShift));
  ASSERT_TRUE(registry->registerHotKey(2, "", kSpace, kCommandShift));
  press(XK_space, {XK_Super_L, XK_Shift_L});
  EXPECT_EQ(takePresses(), (std::vector<uint32_t>{1, 2}));
  registry->unregisterHotKey(1);
  press(XK_space, {XK_Super_L, XK_Shift_L});
  EXPECT_EQ(takePresses(), std::vector<uint32_t>{2});
}

TEST_F(LinuxHotKeys, ACombinationAnotherClientHoldsIsRefusedAndLeavesNoGrab) {
  auto other = X11Connection::open(server->display(), log, nullptr);
  ASSERT_TRUE(other);
  const int keycode = XKeysymToKeycode(d(), XK_a);
  // The other client holds only the Num Lock variant: every variant grabbed before it is undone.
  const unsigned numLock = Mod2Mask;
  ASSERT_EQ(other->withErrorsTrapped([&] {
    XGrabKey(other->display(), keycode, Mod4Mask | ControlMask | numLock, other->root(), False, GrabModeAsync,
             GrabModeAsync);
  }),
            Success);
  EXPECT_FALSE(registry->registerHotKey(3, "", kA, kCommandControl));
  other.reset();  // its grab goes with it
  press(XK_a, {XK_Super_L, XK_Control_L});
  EXPECT_TRUE(takePresses().empty());
  // Nothing of ours is left in the way of a third client.
  auto third = X11Connection::open(server->display(), log, nullptr);
  EXPECT_EQ(third->withErrorsTrapped([&] {
    XGrabKey(third->display(), keycode, Mod4Mask | ControlMask, third->root(), False, GrabModeAsync, GrabModeAsync);
  }),
            Success);
  // The registry goes on serving other combinations.
  EXPECT_TRUE(registry->registerHotKey(4, "", kSpace, kCommandShift));
}

TEST_F(LinuxHotKeys, ANewKeymapKeepsTheGrabsAndBringsItsLayout) {
  ASSERT_TRUE(registry->registerHotKey(1, "", kA, kCommandControl));
  const unsigned aKey = evdevCodeOfVirtualKey(kA) + 8;
  ASSERT_EQ(std::system(("setxkbmap -display " + server->display() + " fr").c_str()), 0);
  settle();
  ASSERT_TRUE(x->keyboardLayout());
  // Key codes name positions: the key of "a" on a US keyboard types "q" on a French one.
  EXPECT_EQ(x->keyboardLayout()->characterOfKey(evdevCodeOfVirtualKey(kA)), "q");
  key(XK_Super_L, true);
  key(XK_Control_L, true);
  XTestFakeKeyEvent(d(), aKey, True, CurrentTime);
  XTestFakeKeyEvent(d(), aKey, False, CurrentTime);
  key(XK_Control_L, false);
  key(XK_Super_L, false);
  settle();
  EXPECT_EQ(takePresses(), std::vector<uint32_t>{1});
}

TEST_F(LinuxHotKeys, KeyboardLayoutComesFromTheServer) {
  auto layout = registry->currentKeyboardLayout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->characterOfKey(evdevCodeOfVirtualKey(kA)), "a");
  EXPECT_EQ(layout->keysOfVirtualKey(kSpace), std::vector<unsigned>{unsigned(XKeysymToKeycode(d(), XK_space))});
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
