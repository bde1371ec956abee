/*
 * Polls the X server for the pointer, modifiers, keys and mouse buttons, keeping no state between
 * calls. Single queries and snapshot share the same helpers; snapshot gathers everything with one
 * pointer query and at most one keymap query. On a dead connection the results are zero, false or
 * default values.
 */
#include "platform/linux/LinuxInputState.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

namespace quillet::platform::linux_desktop {
namespace {

struct PointerState {
  int x = 0, y = 0;
  unsigned buttons = 0;
};

std::optional<PointerState> queryPointer(X11Connection& x) {
  if (!x.alive()) return std::nullopt;
  Window root = None, child = None;
  PointerState state;
  int windowX = 0, windowY = 0;
  if (!XQueryPointer(x.display(), x.root(), &root, &child, &state.x, &state.y, &windowX, &windowY, &state.buttons))
    return std::nullopt;  // on another screen of the display
  return state;
}

using namespace ModifierFlag;
// The core modifier masks the flags stand for; X has no secondary-function modifier.
constexpr std::pair<unsigned, uint64_t> kModifierMasks[] = {
    {ShiftMask, kShift}, {ControlMask, kControl}, {Mod1Mask, kOption}, {Mod4Mask, kCommand}, {LockMask, kCapsLock}};
// Buttons 0, 1 and 2 are the left, right and middle button: X's buttons 1, 3 and 2.
constexpr unsigned kButtonMasks[] = {Button1Mask, Button3Mask, Button2Mask};

uint64_t flagsOf(unsigned modifierMask) {
  uint64_t flags = 0;
  for (auto [mask, flag] : kModifierMasks)
    if (modifierMask & mask) flags |= flag;
  return flags;
}

// True when at least one X key that the layout gives for the code is down. The range is checked
// before the cast, which would turn 65536 into 0.
bool keyIsDown(const X11Connection& x, const char (&keys)[32], int keyCode) {
  const KeyboardLayout* layout = x.keyboardLayout();
  if (!layout || keyCode < 0 || keyCode > 0xFFFF) return false;
  // The keymap holds one bit for each of 256 keys: key 38 is bit 6 of byte 4.
  for (unsigned key : layout->keysOfVirtualKey(uint16_t(keyCode)))
    if (key < 256 && (keys[key / 8] >> (key % 8)) & 1) return true;
  return false;
}

}  // namespace

Point LinuxInputState::pointer() {
  const auto state = queryPointer(*x_);
  if (!state) return {};
  const Point origin = screens_.origin();
  // X counts from the root window's corner, callers from the screens' origin: x 2000 with an
  // origin at 1920 becomes 80.
  return {state->x - origin.x, state->y - origin.y};
}

uint64_t LinuxInputState::modifierFlags() {
  if (!x_->alive()) return 0;
  XkbStateRec state{};
  if (XkbGetState(x_->display(), XkbUseCoreKbd, &state) != Success) return 0;
  return flagsOf(state.mods);
}

bool LinuxInputState::keyDown(int keyCode) {
  if (!x_->alive()) return false;
  char keys[32] = {};
  XQueryKeymap(x_->display(), keys);
  return keyIsDown(*x_, keys, keyCode);
}

bool LinuxInputState::mouseButtonDown(int button) {
  // The index is checked before it reaches the mask table; other buttons count as not pressed.
  if (button < 0 || button >= int(std::size(kButtonMasks))) return false;
  const auto state = queryPointer(*x_);
  return state && (state->buttons & kButtonMasks[button]);
}

InputSnapshot LinuxInputState::snapshot(std::span<const int> keyCodes) {
  InputSnapshot now;
  if (const auto state = queryPointer(*x_)) {
    const Point origin = screens_.origin();
    now.pointer = {state->x - origin.x, state->y - origin.y};
    // The pointer query's mask holds the modifiers' state as well as the buttons'.
    now.modifierFlags = flagsOf(state->buttons);
    // Bits follow the caller's numbering, not X's: the right button alone, X's button 3, gives 2.
    for (size_t b = 0; b < std::size(kButtonMasks); ++b)
      if (state->buttons & kButtonMasks[b]) now.buttons |= 1u << b;
  }
  // The keys are still read when only the pointer query failed.
  if (keyCodes.empty() || !x_->alive()) return now;
  char keys[32] = {};
  XQueryKeymap(x_->display(), keys);
  // Bit i stands for the i-th code asked for, not for the code itself; entries after the 32nd are
  // ignored.
  for (size_t i = 0; i < keyCodes.size() && i < 32; ++i)
    if (keyIsDown(*x_, keys, keyCodes[i])) now.keys |= 1u << i;
  return now;
}

}  // namespace quillet::platform::linux_desktop
