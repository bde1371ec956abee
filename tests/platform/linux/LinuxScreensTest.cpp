#include "platform/linux/LinuxScreens.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace quillet::platform::linux_desktop {
namespace {

using LinuxScreensTest = X11Fixture;

TEST_F(LinuxScreensTest, OneScreenWithoutAWorkAreaOrPanel) {
  LinuxScreens screens(x);
  EXPECT_EQ(screens.screens(), (std::vector<ScreenInfo>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}}));
  EXPECT_EQ(screens.menuBarHeight(), 24);
}

TEST_F(LinuxScreensTest, FollowsTheWorkAreaAndThePanelStrut) {
  LinuxScreens screens(x);
  int changes = 0;
  screens.onChange = [&] { ++changes; };
  // A panel of 30 pixels on top, as a window manager and its panel announce it.
  Window panel = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 1280, 30, 0, 0, 0);
  const long dock = long(driver->atom("_NET_WM_WINDOW_TYPE_DOCK"));
  XChangeProperty(d(), panel, driver->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
  XChangeProperty(d(), panel, driver->atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  setRootProperty("_NET_WORKAREA", XA_CARDINAL, {0, 30, 1280, 770});
  setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, {long(panel)});
  settle();
  EXPECT_EQ(screens.screens(), (std::vector<ScreenInfo>{{{0, 0, 1280, 800}, {0, 30, 1280, 770}}}));
  EXPECT_EQ(screens.menuBarHeight(), 30);
  EXPECT_GE(changes, 1);
}

TEST_F(LinuxScreensTest, AMonitorAddedShowsAfterTheChangeNotice) {
  LinuxScreens screens(x);
  int changes = 0;
  screens.onChange = [&] { ++changes; };
  Window root = DefaultRootWindow(d());
  addMonitor("SECOND", 1280, 640);
  // Marking the output primary is a configuration change the server announces.
  XRRScreenResources* resources = XRRGetScreenResources(d(), root);
  ASSERT_TRUE(resources && resources->noutput > 0);
  XRRSetOutputPrimary(d(), root, resources->outputs[0]);
  XRRFreeScreenResources(resources);
  settle();
  // The server lists the added monitor first; the primary one is the main screen.
  EXPECT_EQ(screens.screens(), (std::vector<ScreenInfo>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}},
                                                        {{1280, 0, 640, 800}, {1280, 0, 640, 800}}}));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
