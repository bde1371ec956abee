#pragma once
// Hot keys kept as a list of registrations; presses are injected by the driver.

#include <string>
#include <vector>

#include "platform/HotKeyRegistry.h"

namespace quillet::platform::headless {

class HeadlessHotKeyRegistry final : public HotKeyRegistry {
public:
  struct Registration {
    uint32_t id;
    uint16_t keyCode;
    uint32_t modifiers;
  };

  // layout: XKB layout name; empty for libxkbcommon's default.
  explicit HeadlessHotKeyRegistry(std::string layout = {}) : layout_(std::move(layout)) {}

  bool registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) override;
  void unregisterHotKey(uint32_t id) override;
  std::unique_ptr<KeyboardLayout> currentKeyboardLayout() override { return KeyboardLayout::fromNames(layout_); }

  // A press of the combination: every registration of it fires, in the order registered.
  // Answers how many fired.
  size_t press(uint16_t keyCode, uint32_t modifiers);
  const std::vector<Registration>& registrations() const { return registrations_; }

private:
  std::string layout_;
  std::vector<Registration> registrations_;
};

}  // namespace quillet::platform::headless
