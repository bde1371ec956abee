#pragma once
// A keyboard layout compiled by libxkbcommon: what each physical key types.

#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;
struct xkb_state;

namespace quillet::platform {

class KeyboardLayout {
public:
  // Compiled from XKB names; the empty layout is libxkbcommon's default ("us", or the
  // XKB_DEFAULT_LAYOUT environment variable). Nothing when it cannot be compiled.
  static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout);
  // Takes the keymap over.
  explicit KeyboardLayout(xkb_keymap* keymap);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The character the physical key (an evdev key code) types with no modifier held, as UTF-8
  // text of one UTF-16 unit; nothing when it types none. The numeric keypad types digits, as
  // keypads without a Num Lock do.
  std::optional<std::string> characterOfKey(unsigned evdevCode) const;

private:
  xkb_keymap* keymap_;
  xkb_state* state_;
};

}  // namespace quillet::platform
