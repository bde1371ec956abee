#pragma once
// A private X server, the runtime's connection to it, and a second client that plays the user's
// keyboard and mouse (XTest) and the window manager.

// GoogleTest goes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/linux/X11Connection.h"
#include "support/PrivateXServer.h"
#include "support/ScopedEnv.h"

namespace quillet::platform::linux_desktop {

using testing::ScopedEnv;

class X11Fixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::PrivateXServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    server = std::make_unique<testing::PrivateXServer>();
    ASSERT_TRUE(server->started()) << server->failure();
    log.setEchoToStderr(false);
    x = X11Connection::open(server->display(), log, nullptr);
    driver = X11Connection::open(server->display(), log, nullptr);
    ASSERT_TRUE(x && driver);
  }

  Display* d() const { return driver->display(); }
  // Waits until the server has handled the driver's requests and the runtime's connection has
  // read the events they caused, then hands those to its listeners.
  void settle() {
    XSync(d(), False);
    XSync(x->display(), False);
    x->dispatchPending();
  }
  void key(KeySym symbol, bool down) { XTestFakeKeyEvent(d(), XKeysymToKeycode(d(), symbol), down, CurrentTime); }
  void tap(KeySym symbol) {
    key(symbol, true);
    key(symbol, false);
  }
  void setRootProperty(const char* name, Atom type, const std::vector<long>& items) {
    XChangeProperty(d(), DefaultRootWindow(d()), driver->atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
  }

  // A monitor of width x 800 pixels at x, beside the server's own screen.
  void addMonitor(const char* name, int left, int width) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(d(), 0);
    monitor->name = driver->atom(name);
    monitor->x = left;
    monitor->width = width;
    monitor->height = 800;
    monitor->mwidth = width * 170 / 640;
    monitor->mheight = 212;
    XRRSetMonitor(d(), DefaultRootWindow(d()), monitor);
    XRRFreeMonitors(monitor);
  }

  SystemLog log{"x11-test"};
  std::unique_ptr<testing::PrivateXServer> server;
  std::shared_ptr<X11Connection> x, driver;
};

}  // namespace quillet::platform::linux_desktop
