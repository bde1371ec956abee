#include "platform/linux/X11InputSynthesis.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <X11/Xatom.h>
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "platform/Screens.h"
#include "platform/linux/X11ApplicationWindow.h"

namespace quillet::platform::linux_desktop {
namespace {

// A press this soon after the last release at the same place continues its count: the double-
// click time GTK and Qt use unless the user set another.
constexpr auto kMultiClickTime = std::chrono::milliseconds(400);
// Programs count no further than a triple click: a longer count is led by three clicks.
constexpr int64_t kMostLeadingClicks = 3;
// How long keys for an application wait for its window to become the active one.
constexpr auto kActivationWait = std::chrono::milliseconds(300);

// The modifier keys held for a click, by their flags and virtual key codes.
constexpr std::pair<uint64_t, uint16_t> kModifierKeys[] = {
    {ModifierFlag::kCommand, 55}, {ModifierFlag::kShift, 56}, {ModifierFlag::kOption, 58}, {ModifierFlag::kControl, 59}};

unsigned xButton(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
  }
  return 1;
}

}  // namespace

bool serverTakesMadeUpInput(X11Connection& x) {
  int event = 0, firstError = 0, major = 0, minor = 0;
  return x.alive() && XTestQueryExtension(x.display(), &event, &firstError, &major, &minor);
}

void fakeKey(X11Connection& x, unsigned keyCode, bool down) {
  XTestFakeKeyEvent(x.display(), keyCode, down ? True : False, CurrentTime);
}

void X11InputSynthesis::focusApplication(int64_t processIdentifier) {
  const auto window = windowOfProcess(*x_, processIdentifier);
  if (!window) return;
  if (!windowManagerRuns(*x_)) {
    x_->withErrorsTrapped([&] {
      XRaiseWindow(x_->display(), *window);
      XSetInputFocus(x_->display(), *window, RevertToPointerRoot, CurrentTime);
    });
    return;
  }
  requestActivation(*x_, *window);
  const auto until = std::chrono::steady_clock::now() + kActivationWait;
  while (std::chrono::steady_clock::now() < until) {
    const auto active = x_->property32(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty() && active.front() == *window) return;
    g_usleep(5000);
  }
}

void X11InputSynthesis::postKey(uint16_t keyCode, bool down) {
  const KeyboardLayout* layout = x_->keyboardLayout();
  if (!x_->alive() || !layout) return;
  const auto keys = layout->keysOfVirtualKey(keyCode);
  if (keys.empty()) return;
  fakeKey(*x_, keys.front(), down);
  XSync(x_->display(), False);
}

void X11InputSynthesis::movePointer(Point at) {
  if (!x_->alive()) return;
  const Point origin = screens_.origin();
  // -1: the screen the pointer is on, the only one of a desktop whose monitors share a root.
  XTestFakeMotionEvent(x_->display(), -1, int(std::lround(at.x + origin.x)), int(std::lround(at.y + origin.y)),
                       CurrentTime);
  XSync(x_->display(), False);
}

void X11InputSynthesis::fakeButton(MouseButton button, bool down) {
  XTestFakeButtonEvent(x_->display(), xButton(button), down ? True : False, CurrentTime);
}

void X11InputSynthesis::holdModifiers(uint64_t modifierFlags, bool down) {
  for (auto [flag, keyCode] : kModifierKeys)
    if (modifierFlags & flag) postKey(keyCode, down);
}

void X11InputSynthesis::pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) {
  if (!x_->alive()) return;
  movePointer(at);
  holdModifiers(modifierFlags, true);
  const bool continues = lastPress_ && lastPress_->button == button && lastPress_->at == at &&
                         lastPress_->clickCount == clickCount - 1 &&
                         std::chrono::steady_clock::now() - lastPress_->releasedAt < kMultiClickTime;
  if (!continues)
    for (int64_t lead = 1; lead < std::min(clickCount, kMostLeadingClicks + 1); ++lead) {
      fakeButton(button, true);
      fakeButton(button, false);
    }
  fakeButton(button, true);
  holdModifiers(modifierFlags, false);
  XSync(x_->display(), False);
  lastPress_ = Press{button, at, clickCount, {}};
}

void X11InputSynthesis::releaseButton(MouseButton button, Point at) {
  if (!x_->alive()) return;
  movePointer(at);
  fakeButton(button, false);
  XSync(x_->display(), False);
  if (lastPress_ && lastPress_->button == button && lastPress_->at == at)
    lastPress_->releasedAt = std::chrono::steady_clock::now();
  else
    lastPress_.reset();
}

}  // namespace quillet::platform::linux_desktop
