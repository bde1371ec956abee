#pragma once
// Global hot keys: combinations that reach the applet whichever application is in front. Key
// codes are the classic virtual key codes scripts use; modifiers a Carbon modifier mask.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyboardLayout.h"

namespace quillet::platform {

class HotKeyRegistry {
public:
  virtual ~HotKeyRegistry() = default;

  // False when the combination cannot be registered (another program holds it). The name is the
  // script's own for the hot key: desktops that keep a binding per application know it by that.
  virtual bool registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) = 0;
  virtual void unregisterHotKey(uint32_t id) = 0;
  // The layout the keyboard types with now; nothing when it cannot be read.
  virtual std::unique_ptr<KeyboardLayout> currentKeyboardLayout() = 0;
  // Why no combination can be registered at all, where the session offers no global hot keys;
  // nothing where each combination is granted or refused on its own.
  virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }

  // Runs on the main thread at each press (not release) of a registered combination.
  std::function<void(uint32_t id)> onPress;
};

}  // namespace quillet::platform
