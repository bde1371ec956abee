/*
 * Turns hot-key registrations into passive key grabs on the X root window, and the key presses
 * these deliver back into registration ids. Registering translates the virtual key code into X key
 * codes through the current layout and grabs them with the lock-key variants. Presses arrive
 * through the connection's listener in onEvent, which ignores lock bits and repeats before calling
 * onPress. A keyboard change rebuilds the grabs from registrations_, which keeps the virtual key
 * codes for that purpose.
 */
#include "platform/linux/LinuxHotKeyRegistry.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/InputState.h"

namespace quillet::platform::linux_desktop {
namespace {

// Hot-key modifier bits and the X modifiers they stand for.
constexpr std::pair<uint32_t, unsigned> kModifiers[] = {
    {HotKeyBit::kCommand, Mod4Mask},
    {HotKeyBit::kShift, ShiftMask},
    {HotKeyBit::kOption, Mod1Mask},
    {HotKeyBit::kControl, ControlMask}};
// Has to cover the same modifiers as the table above: a press is matched under this mask, so a
// modifier missing here would keep its hot keys from firing.
constexpr unsigned kCombinationMask = Mod4Mask | ShiftMask | Mod1Mask | ControlMask;

unsigned xModifiers(uint32_t carbon) {
  unsigned mask = 0;
  for (auto [bit, modifier] : kModifiers)
    if (carbon & bit) mask |= modifier;
  return mask;
}

bool holds(const std::vector<unsigned>& keys, unsigned key) { return std::ranges::find(keys, key) != keys.end(); }

}  // namespace

LinuxHotKeyRegistry::LinuxHotKeyRegistry(std::shared_ptr<X11Connection> x) : x_(std::move(x)) {
  listener_ = x_->addListener([this](const XEvent& event) { onEvent(event); });
  // A held key then repeats as presses without releases between them, which tells repeats apart.
  Bool supported = False;
  if (x_->alive()) XkbSetDetectableAutoRepeat(x_->display(), True, &supported);
}

LinuxHotKeyRegistry::~LinuxHotKeyRegistry() {
  x_->removeListener(listener_);
  if (!registrations_.empty())
    x_->withErrorsTrapped([&] { XUngrabKey(x_->display(), AnyKey, AnyModifier, x_->root()); });
}

bool LinuxHotKeyRegistry::registerHotKey(uint32_t id, std::string_view, uint16_t keyCode, uint32_t modifiers) {
  const KeyboardLayout* layout = x_->keyboardLayout();
  if (!x_->alive() || !layout) return false;
  Registration registration{id, keyCode, xModifiers(modifiers), layout->keysOfVirtualKey(keyCode)};
  if (registration.keys.empty() || !grab(registration)) return false;
  // Stored only once the grab has succeeded, so a refused combination leaves no entry for
  // regrabAll to try again.
  registrations_.push_back(std::move(registration));
  return true;
}

void LinuxHotKeyRegistry::unregisterHotKey(uint32_t id) {
  auto it = std::ranges::find(registrations_, id, &Registration::id);
  if (it == registrations_.end()) return;
  // Before the erase, because ungrab reads the entry and recognizes it by its address in
  // registrations_.
  ungrab(*it);
  registrations_.erase(it);
}

std::vector<unsigned> LinuxHotKeyRegistry::lockVariants() {
  std::vector<unsigned> locks{LockMask};
  // Num Lock and Scroll Lock sit on whichever modifiers the keymap gives them.
  for (KeySym lock : {XK_Num_Lock, XK_Scroll_Lock}) {
    const unsigned mask = XkbKeysymToModifiers(x_->display(), lock);
    // A lock that shares a modifier with the combinations is left out, since its state could not
    // be told from a real modifier. A mask already listed would only double the variants.
    if (mask && !(mask & kCombinationMask) && !holds(locks, mask)) locks.push_back(mask);
  }
  // Builds every subset of the locks. With Caps Lock on 2 and Num Lock on 16 the list grows from 0
  // to 0, 2 and then to 0, 2, 16, 18. The size is read before the inner loop because the loop
  // appends to the list it reads.
  std::vector<unsigned> variants{0};
  for (unsigned lock : locks) {
    const size_t n = variants.size();
    for (size_t i = 0; i < n; ++i) variants.push_back(variants[i] | lock);
  }
  return variants;
}

bool LinuxHotKeyRegistry::grab(const Registration& registration) {
  const auto variants = lockVariants();
  // A combination held by another client comes back as an X error, not as a result of XGrabKey, so
  // the whole batch runs under the trap and one error fails the registration.
  const int error = x_->withErrorsTrapped([&] {
    for (unsigned key : registration.keys)
      for (unsigned lock : variants)
        XGrabKey(x_->display(), int(key), registration.modifiers | lock, x_->root(), False, GrabModeAsync,
                 GrabModeAsync);
  });
  if (error == Success) return true;
  ungrab(registration);
  return false;
}

void LinuxHotKeyRegistry::ungrab(const Registration& registration) {
  if (!x_->alive()) return;
  const auto variants = lockVariants();
  x_->withErrorsTrapped([&] {
    for (unsigned key : registration.keys) {
      // Another registration of the same combination keeps the grab.
      const bool shared = std::ranges::any_of(registrations_, [&](const Registration& r) {
        return &r != &registration && r.modifiers == registration.modifiers && holds(r.keys, key);
      });
      if (shared) continue;
      for (unsigned lock : variants) XUngrabKey(x_->display(), int(key), registration.modifiers | lock, x_->root());
    }
  });
}

void LinuxHotKeyRegistry::regrabAll() {
  if (!x_->alive()) return;
  // Wildcards release the grabs without needing the key codes they were made with, which the new
  // layout may no longer give.
  x_->withErrorsTrapped([&] { XUngrabKey(x_->display(), AnyKey, AnyModifier, x_->root()); });
  // The remembered key codes belong to the old keymap; one left here would swallow the next press
  // of that key as a repeat.
  held_.clear();
  const KeyboardLayout* layout = x_->keyboardLayout();
  // A combination another client took meanwhile stays registered but silent.
  for (auto& r : registrations_) {
    r.keys = layout ? layout->keysOfVirtualKey(r.keyCode) : std::vector<unsigned>{};
    if (!r.keys.empty()) grab(r);
  }
}

void LinuxHotKeyRegistry::onEvent(const XEvent& event) {
  if (x_->xkbEventBase() >= 0 && event.type == x_->xkbEventBase()) {
    const int kind = reinterpret_cast<const XkbEvent&>(event).any.xkb_type;
    if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) regrabAll();
    return;
  }
  if (event.type == KeyRelease) {
    held_.erase(event.xkey.keycode);
    return;
  }
  if (event.type != KeyPress || event.xkey.window != x_->root()) return;
  if (!held_.insert(event.xkey.keycode).second) return;  // auto-repeat of a held key
  const unsigned modifiers = event.xkey.state & kCombinationMask;
  // Ids first: a handler may change the registrations while they fire.
  std::vector<uint32_t> fired;
  for (const auto& r : registrations_)
    if (r.modifiers == modifiers && holds(r.keys, event.xkey.keycode)) fired.push_back(r.id);
  for (uint32_t id : fired)
    if (onPress) onPress(id);
}

}  // namespace quillet::platform::linux_desktop
