#pragma once
// Screens and the state of pointer, modifier keys and mouse buttons.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Geometry.h"

namespace quillet::platform {

struct ScreenInfo {
  Rect frame;
  Rect visibleFrame;  // without panels and docks
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The panel's height where the desktop does not tell it.
inline constexpr double kUsualPanelHeight = 24;

class Screens {
public:
  virtual ~Screens() = default;
  // The first screen is the main one (the one with the panel).
  virtual std::vector<ScreenInfo> screens() = 0;
  // Height of the panel that holds the status item, in pixels.
  virtual double menuBarHeight() = 0;

  // Runs on the main thread after the screens or the space they leave free changed.
  std::function<void()> onChange;
};

// Modifier flag bits, as the script's modifier-state list reads them.
namespace ModifierFlag {
inline constexpr uint64_t kCapsLock = 0x10000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                          kCommand = 0x100000, kFunction = 0x800000;
}

// The names of the modifier-state list, in the order the list gives them: flags, then the JIS
// eisu and kana keys (classic virtual key codes), then mouse buttons (0 the left one).
struct ModifierName {
  std::string_view name;
  enum Kind { Flag, Key, Button } kind;
  uint64_t value;  // the flag bit, key code or button number
};
inline constexpr ModifierName kModifierNames[] = {
    {"control", ModifierName::Flag, ModifierFlag::kControl},
    {"command", ModifierName::Flag, ModifierFlag::kCommand},
    {"shift", ModifierName::Flag, ModifierFlag::kShift},
    {"option", ModifierName::Flag, ModifierFlag::kOption},
    {"fn", ModifierName::Flag, ModifierFlag::kFunction},
    {"caps", ModifierName::Flag, ModifierFlag::kCapsLock},
    {"eisuu", ModifierName::Key, 102},
    {"kana", ModifierName::Key, 104},
    {"mouseButtonLeft", ModifierName::Button, 0},
    {"mouseButtonRight", ModifierName::Button, 1},
    {"mouseButtonCenter", ModifierName::Button, 2},
    {"mouseButton4", ModifierName::Button, 3},
    {"mouseButton5", ModifierName::Button, 4},
    {"mouseButton6", ModifierName::Button, 5},
    {"mouseButton7", ModifierName::Button, 6},
    {"mouseButton8", ModifierName::Button, 7},
};

// Other names Linux users give the modifier keys, each for one of the flags above: "super" and
// "meta" are the key that "command" names here (the Super key), "alt" is "option".
struct ModifierAlias {
  std::string_view alias;
  std::string_view name;
};
inline constexpr ModifierAlias kModifierAliases[] = {
    {"ctrl", "control"}, {"alt", "option"}, {"super", "command"}, {"meta", "command"}, {"cmd", "command"},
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
