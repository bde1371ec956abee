#pragma once
// The names and characters of the keys on the current layout, as scripts give them (the classic
// virtual key codes). The hot keys keep them; key synthesis types with them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/KeyboardLayout.h"

namespace quillet {

// The key code that means no key.
inline constexpr uint16_t kNoKeyCode = 0xFFFF;

class KeyNames {
public:
  // A key name (any case) or a character typed by the current layout (a capital letter names
  // the key of its small letter); kNoKeyCode when none.
  virtual uint16_t NSStringToKeyCode(std::string_view text) = 0;
  // How the current layout types the character; nothing when no key types it.
  virtual std::optional<platform::CharacterKeys> keysOfCharacter(char32_t character) = 0;

protected:
  ~KeyNames() = default;
};

}  // namespace quillet
