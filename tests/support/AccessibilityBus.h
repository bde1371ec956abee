#pragma once
// The accessibility bus of a private desktop, as a session's at-spi-bus-launcher provides it: the
// launcher started with the desktop's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR), up once it answers on the session bus, and asked to end when this goes, so
// that it ends the bus and the registry it started (killed, it would leave them running).

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace quillet::testing {

class AccessibilityBus {
public:
  static bool installed();
  // Waits up to ten seconds for the bus; up() tells whether it came.
  explicit AccessibilityBus(const std::vector<std::string>& environment);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool up() const { return up_; }
  std::string standardError() const { return launcher_.standardError(); }

private:
  ChildProcess launcher_;
  bool up_ = false;
};

}  // namespace quillet::testing
