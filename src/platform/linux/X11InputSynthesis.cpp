#include "platform/linux/X11InputSynthesis.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <glib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>

#include "platform/Screens.h"
#include "platform/linux/X11ApplicationWindow.h"

namespace quillet::platform::linux_desktop {
namespace {

// How long keys for an application wait for its window to become the active one.
constexpr auto kActivationWait = std::chrono::milliseconds(300);


// How long a spare key keeps standing for its character after it was last typed.
constexpr unsigned kSpareKeyHoldMilliseconds = 1000;

// The keys whose holding changes what other keys type or do. Lock keys are left alone: they
// change state when pressed, not while held.
bool isModifierSymbol(KeySym symbol) {
  switch (symbol) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
    case XK_Meta_L: case XK_Meta_R: case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
    case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch: return true;
    default: return false;
  }
}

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

X11InputSynthesis::~X11InputSynthesis() {
  if (spareKeysTimer_) g_source_remove(spareKeysTimer_);
  restoreSpareKeys();
}

void X11InputSynthesis::beginTyping() {
  if (typingDepth_++ > 0 || !x_->alive()) return;
  Display* display = x_->display();
  // A hot key's press makes its passive grab active until the key comes up: keys posted
  // meanwhile would come back to this program instead of reaching the focused window.
  XUngrabKeyboard(display, CurrentTime);
  char down[32];
  XQueryKeymap(display, down);
  for (unsigned code = 8; code < 256; ++code)
    if ((down[code / 8] & (1 << (code % 8))) && isModifierSymbol(XkbKeycodeToKeysym(display, KeyCode(code), 0, 0))) {
      fakeKey(*x_, code, false);
      releasedModifiers_.push_back(code);
    }
  XSync(display, False);
}

void X11InputSynthesis::endTyping() {
  if (typingDepth_ == 0 || --typingDepth_ > 0) return;
  if (x_->alive()) {
    for (unsigned code : releasedModifiers_) fakeKey(*x_, code, true);
    XSync(x_->display(), False);
  }
  releasedModifiers_.clear();
}

std::optional<unsigned> X11InputSynthesis::freeSpareKey() {
  Display* display = x_->display();
  int first = 0, last = 0, perKey = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* symbols = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKey);
  if (!symbols) return std::nullopt;
  std::optional<unsigned> free;
  // From the top: the lowest codes are the keyboard's own keys.
  for (int code = last; code >= first && !free; --code) {
    const KeySym* of = symbols + size_t(code - first) * size_t(perKey);
    const bool unused = std::all_of(of, of + perKey, [](KeySym s) { return s == NoSymbol; });
    const bool taken = std::ranges::any_of(spareKeys_, [&](const auto& entry) { return entry.second == unsigned(code); });
    if (unused && !taken) free = unsigned(code);
  }
  XFree(symbols);
  return free;
}

void X11InputSynthesis::restoreSpareKeys() {
  if (x_->alive())
    for (const auto& [character, code] : spareKeys_) {
      KeySym none[] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(x_->display(), int(code), 2, none, 1);
    }
  if (x_->alive() && !spareKeys_.empty()) XSync(x_->display(), False);
  spareKeys_.clear();
}

bool X11InputSynthesis::typeUnmappedCharacter(char32_t character) {
  const xkb_keysym_t symbol = xkb_utf32_to_keysym(character);
  if (!x_->alive() || symbol == XKB_KEY_NoSymbol) return false;
  auto spare = spareKeys_.find(character);
  if (spare == spareKeys_.end()) {
    auto code = freeSpareKey();
    if (!code) {
      // Every spare key stands for a character: give them back once clients had a moment to
      // read what they stood for.
      g_usleep(50'000);
      restoreSpareKeys();
      code = freeSpareKey();
    }
    if (!code) return false;
    KeySym symbols[] = {symbol, symbol};
    XChangeKeyboardMapping(x_->display(), int(*code), 2, symbols, 1);
    spare = spareKeys_.emplace(character, *code).first;
  }
  fakeKey(*x_, spare->second, true);
  fakeKey(*x_, spare->second, false);
  XSync(x_->display(), False);
  if (spareKeysTimer_) g_source_remove(spareKeysTimer_);
  spareKeysTimer_ = g_timeout_add(kSpareKeyHoldMilliseconds, +[](gpointer self) {
    auto* synthesis = static_cast<X11InputSynthesis*>(self);
    synthesis->spareKeysTimer_ = 0;
    synthesis->restoreSpareKeys();
    return G_SOURCE_REMOVE;
  }, this);
  return true;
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

void X11InputSynthesis::pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) {
  if (!x_->alive()) return;
  movePointer(at);
  clicks_.press(
      button, at, clickCount, modifierFlags, [this](uint16_t keyCode, bool down) { postKey(keyCode, down); },
      [this, button](bool down) { fakeButton(button, down); });
  XSync(x_->display(), False);
}

void X11InputSynthesis::releaseButton(MouseButton button, Point at) {
  if (!x_->alive()) return;
  movePointer(at);
  fakeButton(button, false);
  XSync(x_->display(), False);
  clicks_.released(button, at);
}

}  // namespace quillet::platform::linux_desktop
