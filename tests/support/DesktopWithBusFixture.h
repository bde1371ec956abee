#pragma once
// The desktop an applet on the linux backend runs in, of the test's own: an X server (with the
// runtime's and the test's connections to it, see X11Fixture) and a session bus, named in DISPLAY
// and DBUS_SESSION_BUS_ADDRESS for the test's life.

#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <memory>

#include "support/ScopedEnv.h"
#include "support/SessionBusFixture.h"

namespace quillet::testing {

class DesktopWithBusFixture : public WithSessionBus<platform::linux_desktop::X11Fixture> {
protected:
  void SetUp() override {
    WithSessionBus::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    display = std::make_unique<ScopedEnv>("DISPLAY", server->display());
  }

  std::unique_ptr<ScopedEnv> display;
};

}  // namespace quillet::testing
