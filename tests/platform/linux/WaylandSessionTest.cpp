// The applet on a Wayland session: sway (headless, as another user, since it refuses to run as
// root) is the compositor, and a native Wayland GTK window has the focus. The applet's X display
// is the test's X server, standing for Xwayland: keys that went there would never reach the
// window.

#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"

namespace quillet::testing {
namespace {

constexpr const char* kSway = "/usr/bin/sway";
constexpr uid_t kCompositorUser = 65534;

class WaylandSession : public DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "sway refuses root, and playing another user needs root";
    if (access(kSway, X_OK) != 0) GTEST_SKIP() << "sway is not installed";
    char folder[] = "/tmp/quillet-wayland-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    runtime = folder;
    ASSERT_EQ(chown(folder, kCompositorUser, kCompositorUser), 0);
    std::ofstream(runtime + "/sway.conf") << "output HEADLESS-1 resolution 1024x768\n";
    compositor = std::make_unique<ChildProcess>(
        asUser(kCompositorUser, {kSway, "-c", runtime + "/sway.conf"}),
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                 "WLR_RENDERER=pixman", "HOME=" + runtime});
    const std::string socket = runtime + "/wayland-1";
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20'000);
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << compositor->standardError();
    wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", socket);
    // GTK's Wayland backend wants a runtime folder even when the socket's path is absolute.
    window = std::make_unique<ChildProcess>(
        std::vector<std::string>{elementsAppBinary()},
        std::vector<std::string>{"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + runtime});
    ASSERT_TRUE(window->waitForOutput("ready\n")) << window->standardError();
  }
  void TearDown() override {
    applet.reset();
    window.reset();
    compositor.reset();
    wayland.reset();
    if (!runtime.empty()) std::filesystem::remove_all(runtime);
    DesktopWithBusFixture::TearDown();
  }

  // The keys the window received, one line each, without the modifier keys' own presses.
  std::vector<std::string> keysReceived() {
    std::vector<std::string> keys;
    std::istringstream lines(window->output());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("key ", 0) == 0 && line.find("_L") == std::string::npos && line.find("_R") == std::string::npos)
        keys.push_back(line.substr(4));
    return keys;
  }

  std::string runtime;
  std::unique_ptr<ChildProcess> compositor, window;
  std::unique_ptr<ScopedEnv> wayland;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(WaylandSession, PostKeyEventTypesIntoTheFocusedNativeWindowThroughTheCompositor) {
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .backend = "linux"});
  // Shifted characters, and one that no key of the layout types.
  applet->request({{"op", "call"}, {"handler", "doSetSnippet"}, {"args", {"Ab@ é"}}});
  const auto typed = applet->request({{"op", "call"}, {"handler", "doHotKeySnip"}});
  ASSERT_EQ(typed["ok"], true) << typed << applet->standardError();
  const std::vector<std::string> expected{"A shift", "b", "at shift", "space", "eacute"};
  for (int i = 0; i < 100 && keysReceived().size() < expected.size(); ++i) window->readFor(0.05);
  EXPECT_EQ(keysReceived(), expected) << window->output() << applet->standardError();
}

}  // namespace
}  // namespace quillet::testing
