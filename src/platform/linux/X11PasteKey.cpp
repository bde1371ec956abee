/*
 * Finds the key codes for control and V, lifts the modifiers that the server reports as down, then
 * fakes control+V; the final sync waits until the server has taken it all.
 */
#include "platform/linux/X11PasteKey.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/X11InputSynthesis.h"

namespace quillet::platform::linux_desktop {

bool typePasteKey(X11Connection& x, std::string* error) {
  Display* d = x.display();
  if (!serverTakesMadeUpInput(x)) {
    *error = "the X server cannot type keys (no XTEST extension)";
    return false;
  }
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), v = XKeysymToKeycode(d, XK_v);
  if (!control || !v) {
    *error = "no key of the keyboard types control or V";
    return false;
  }
  char down[32];
  XQueryKeymap(d, down);
  XModifierKeymap* modifiers = XGetModifierMapping(d);
  // Eight modifiers with max_keypermod slots each; a zero slot is empty. The key map has one bit
  // per key code: code 37 is bit 5 of byte 4.
  for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
    const KeyCode key = modifiers->modifiermap[i];
    if (key && (down[key / 8] & (1 << (key % 8)))) fakeKey(x, key, false);
  }
  XFreeModifiermap(modifiers);
  fakeKey(x, control, true);
  fakeKey(x, v, true);
  fakeKey(x, v, false);
  fakeKey(x, control, false);
  XSync(d, False);
  return true;
}

}  // namespace quillet::platform::linux_desktop
