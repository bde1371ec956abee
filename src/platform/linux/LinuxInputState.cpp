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

}  // namespace

Point LinuxInputState::pointer() {
  const auto state = queryPointer(*x_);
  if (!state) return {};
  const Point origin = screens_.origin();
  return {state->x - origin.x, state->y - origin.y};
}

uint64_t LinuxInputState::modifierFlags() {
  if (!x_->alive()) return 0;
  XkbStateRec state{};
  if (XkbGetState(x_->display(), XkbUseCoreKbd, &state) != Success) return 0;
  using namespace ModifierFlag;
  constexpr std::pair<unsigned, uint64_t> kFlags[] = {
      {ShiftMask, kShift}, {ControlMask, kControl}, {Mod1Mask, kOption}, {Mod4Mask, kCommand}, {LockMask, kCapsLock}};
  uint64_t flags = 0;
  for (auto [mask, flag] : kFlags)
    if (state.mods & mask) flags |= flag;
  return flags;
}

bool LinuxInputState::keyDown(int keyCode) {
  const KeyboardLayout* layout = x_->keyboardLayout();
  if (!x_->alive() || !layout || keyCode < 0 || keyCode > 0xFFFF) return false;
  char keys[32] = {};
  XQueryKeymap(x_->display(), keys);
  for (unsigned key : layout->keysOfVirtualKey(uint16_t(keyCode)))
    if (key < 256 && (keys[key / 8] >> (key % 8)) & 1) return true;
  return false;
}

bool LinuxInputState::mouseButtonDown(int button) {
  constexpr unsigned kMasks[] = {Button1Mask, Button3Mask, Button2Mask};  // left, right, middle
  if (button < 0 || button >= int(std::size(kMasks))) return false;
  const auto state = queryPointer(*x_);
  return state && (state->buttons & kMasks[button]);
}

}  // namespace quillet::platform::linux_desktop
