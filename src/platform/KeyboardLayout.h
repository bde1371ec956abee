#pragma once
// A keyboard layout compiled by libxkbcommon: what each physical key types.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_keymap;
struct xkb_state;

namespace quillet::platform {

// The physical key (evdev code) at the position of a classic virtual key code; 0 when there is
// none.
unsigned evdevCodeOfVirtualKey(uint16_t virtualKey);

// How a character is typed on a layout: the key (a classic virtual key code, by position) and
// the keys held with it to reach the character's level (Shift, AltGr), also virtual key codes.
struct CharacterKeys {
  uint16_t key = 0;
  std::vector<uint16_t> held;
  friend bool operator==(const CharacterKeys&, const CharacterKeys&) = default;
};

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
  // Whether the physical key is one of the numeric keypad's: what it types depends on Num Lock
  // (its "1" is End while Num Lock is off).
  bool isKeypadKey(unsigned evdevCode) const;
  // The keys of this keymap (XKB key codes, the X server's key codes) that a virtual key code
  // stands for: the key at its position and, for the JIS eisu (102) and kana (104) keys, every
  // key whose first level types Eisu_toggle or Hiragana_Katakana.
  std::vector<unsigned> keysOfVirtualKey(uint16_t virtualKey) const;
  // The name of the key symbol that the key at a virtual key code's position types at its first
  // level ("s", "F12", "Return"), as XKB names them; nothing when the layout has no such key.
  std::optional<std::string> symbolNameOfVirtualKey(uint16_t virtualKey) const;
  // The key that types the character in the first group of the layout, at the lowest level it
  // has there (the first key by key code among equals: the main row before the keypad), with the
  // Shift or AltGr key that level needs.
  // Nothing when no key types it, or when it needs a level no held key reaches.
  std::optional<CharacterKeys> keysOfCharacter(char32_t character) const;

private:
  xkb_keymap* keymap_;
  xkb_state* state_;
};

}  // namespace quillet::platform
