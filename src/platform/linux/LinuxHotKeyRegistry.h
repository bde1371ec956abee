#pragma once
// Global hot keys as passive key grabs on the X root window. A combination is grabbed with every
// state of the lock keys (Caps, Num, Scroll Lock), so that it fires whichever of them is on.

#include <memory>
#include <set>
#include <vector>

#include "platform/HotKeyRegistry.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

class LinuxHotKeyRegistry final : public HotKeyRegistry {
public:
  explicit LinuxHotKeyRegistry(std::shared_ptr<X11Connection> x);
  // Releases every grab.
  ~LinuxHotKeyRegistry() override;
  LinuxHotKeyRegistry(const LinuxHotKeyRegistry&) = delete;
  LinuxHotKeyRegistry& operator=(const LinuxHotKeyRegistry&) = delete;

  // False, holding nothing, when another X client holds the combination or the layout has no
  // such key.
  bool registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) override;
  void unregisterHotKey(uint32_t id) override;
  std::unique_ptr<KeyboardLayout> currentKeyboardLayout() override { return x_->readKeyboardLayout(); }

private:
  struct Registration {
    uint32_t id;
    uint16_t keyCode;
    unsigned modifiers;         // X modifier mask
    std::vector<unsigned> keys;  // X key codes
  };

  // Grabs the keys of a registration; false after rolling back when another client holds one.
  bool grab(const Registration& registration);
  // Ungrabs the keys of a registration that no other registration uses.
  void ungrab(const Registration& registration);
  std::vector<unsigned> lockVariants();
  void onEvent(const _XEvent& event);
  void regrabAll();

  std::shared_ptr<X11Connection> x_;
  uint64_t listener_;
  std::vector<Registration> registrations_;
  // Keys pressed through a grab and not released yet: their auto-repeat presses do not fire.
  std::set<unsigned> held_;
};

}  // namespace quillet::platform::linux_desktop
