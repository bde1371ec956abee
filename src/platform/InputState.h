#pragma once
// The state of pointer, modifier keys and mouse buttons, and the one table of the modifier keys
// that hot keys, made-up input and the modifier-state list all read.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Geometry.h"

namespace quillet::platform {

// Modifier flag bits, as the script's modifier-state list reads them.
namespace ModifierFlag {
inline constexpr uint64_t kCapsLock = 0x10000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                          kCommand = 0x100000, kFunction = 0x800000;
}

// Modifier bits of a hot key (Carbon's).
namespace HotKeyBit {
inline constexpr uint32_t kCommand = 0x100, kShift = 0x200, kOption = 0x800, kControl = 0x1000;
}

// The key code of a modifier that made-up input never holds.
inline constexpr uint16_t kNoModifierKeyCode = 0xFFFF;

// The modifier keys, in the order the modifier-state list names them. The aliases are the other
// names Linux users give a key: "super" and "meta" are the key that "command" names here (the
// Super key), "alt" is "option". Hot keys take the four with a hot-key bit; made-up input holds
// them by their classic virtual key codes.
struct ModifierKey {
  std::string_view name;
  std::array<std::string_view, 3> aliases;
  uint64_t flag;
  uint32_t hotKeyBit;  // 0: no hot key takes it
  uint16_t keyCode;
};
inline constexpr ModifierKey kModifierKeys[] = {
    {"control", {"ctrl"}, ModifierFlag::kControl, HotKeyBit::kControl, 59},
    {"command", {"super", "meta", "cmd"}, ModifierFlag::kCommand, HotKeyBit::kCommand, 55},
    {"shift", {}, ModifierFlag::kShift, HotKeyBit::kShift, 56},
    {"option", {"alt"}, ModifierFlag::kOption, HotKeyBit::kOption, 58},
    {"fn", {}, ModifierFlag::kFunction, 0, kNoModifierKeyCode},
    {"caps", {}, ModifierFlag::kCapsLock, 0, kNoModifierKeyCode},
};

// The modifier of a flag; nothing for a bit that is not one.
constexpr const ModifierKey* modifierOfFlag(uint64_t flag) {
  for (const auto& m : kModifierKeys)
    if (m.flag == flag) return &m;
  return nullptr;
}

// The modifier a name or an alias names, in lower case; nothing for any other word.
constexpr const ModifierKey* modifierNamed(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const auto& m : kModifierKeys)
    if (m.name == word || std::ranges::find(m.aliases, word) != m.aliases.end()) return &m;
  return nullptr;
}

// The order made-up input holds modifiers in for a click or an element's action.
inline constexpr uint64_t kModifierHoldOrder[] = {ModifierFlag::kCommand, ModifierFlag::kShift, ModifierFlag::kOption,
                                                  ModifierFlag::kControl};

// The key codes that hold these of the flags, in the order given.
inline std::vector<uint16_t> modifierKeyCodes(uint64_t flags, std::span<const uint64_t> order) {
  std::vector<uint16_t> codes;
  for (uint64_t flag : order)
    if (const ModifierKey* m = modifierOfFlag(flag); m && (flags & flag) && m->keyCode != kNoModifierKeyCode)
      codes.push_back(m->keyCode);
  return codes;
}

// What else the modifier-state list names after the modifiers, in its order: the JIS eisu and
// kana keys (classic virtual key codes), then mouse buttons (0 the left one).
struct HeldInputName {
  std::string_view name;
  enum Kind { Key, Button } kind;
  int value;  // the key code or button number
};
inline constexpr HeldInputName kHeldKeysAndButtons[] = {
    {"eisuu", HeldInputName::Key, 102},
    {"kana", HeldInputName::Key, 104},
    {"mouseButtonLeft", HeldInputName::Button, 0},
    {"mouseButtonRight", HeldInputName::Button, 1},
    {"mouseButtonCenter", HeldInputName::Button, 2},
    {"mouseButton4", HeldInputName::Button, 3},
    {"mouseButton5", HeldInputName::Button, 4},
    {"mouseButton6", HeldInputName::Button, 5},
    {"mouseButton7", HeldInputName::Button, 6},
    {"mouseButton8", HeldInputName::Button, 7},
};

// The pointer and what the user holds, read at one moment.
struct InputSnapshot {
  Point pointer;
  uint64_t modifierFlags = 0;
  uint32_t buttons = 0;  // bit n: button n is down
  uint32_t keys = 0;     // bit i: the i-th of the key codes asked about is down
};

class InputState {
public:
  virtual ~InputState() = default;
  virtual Point pointer() = 0;
  virtual uint64_t modifierFlags() = 0;
  // Key codes are the classic virtual key codes of scripts.
  virtual bool keyDown(int keyCode) = 0;
  // Button 0 is the left, 1 the right, 2 the middle button.
  virtual bool mouseButtonDown(int button) = 0;
  // Everything above at once, for up to 32 key codes and buttons 0 to 31. A backend that asks a
  // server answers it with as few requests as it can: every handler call takes one.
  virtual InputSnapshot snapshot(std::span<const int> keyCodes) {
    InputSnapshot now{pointer(), modifierFlags()};
    for (int button = 0; button < 32; ++button)
      if (mouseButtonDown(button)) now.buttons |= 1u << button;
    for (size_t i = 0; i < keyCodes.size() && i < 32; ++i)
      if (keyDown(keyCodes[i])) now.keys |= 1u << i;
    return now;
  }
};

}  // namespace quillet::platform
