// The applet on a Wayland session: sway (headless, as another user, since it refuses to run as
// root) is the compositor, and a native Wayland GTK window has the focus. The applet's X display
// is the test's X server, standing for Xwayland: keys that went there would never reach the
// window.

#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/AccessibilityBus.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"

namespace quillet::testing {
namespace {

constexpr const char* kSway = "/usr/bin/sway";
// Owns the runtime folder and runs the compositor. It has to be a user other than root, because
// sway refuses to start as root.
constexpr uid_t kCompositorUser = 65534;

// SetUp builds the session in a fixed order: a private runtime folder, the compositor in it,
// WAYLAND_DISPLAY, then the window that takes the focus. The applet is left to each test, which
// can first change the environment or start a second window. Tests drive the applet with requests
// and judge the result by what the window prints.
class WaylandSession : public DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "sway refuses root, and playing another user needs root";
    if (access(kSway, X_OK) != 0) GTEST_SKIP() << "sway is not installed";
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/quillet-wayland-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    runtime = folder;
    // mkdtemp makes the folder accessible to its creator alone. Without the change of owner the
    // compositor could not create its socket there.
    ASSERT_EQ(chown(folder, kCompositorUser, kCompositorUser), 0);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // sway reads it. Tests below rely on this size, both for the screen list and for click
    // positions.
    std::ofstream(runtime + "/sway.conf") << "output HEADLESS-1 resolution 1024x768\n";
    // The headless backend and the pixman software renderer need neither a monitor nor a GPU, and
    // the libinput setting lets sway start with no input devices. XDG_RUNTIME_DIR decides where
    // its sockets appear.
    compositor = std::make_unique<ChildProcess>(
        asUser(kCompositorUser, {kSway, "-c", runtime + "/sway.conf"}),
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                 "WLR_RENDERER=pixman", "HOME=" + runtime});
    const std::string socket = runtime + "/wayland-1";
    // The socket's appearance is the sign that sway is up: 200 tries of 20 ms give it about 4
    // seconds. The assertion after the loop tells a timeout from success.
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20'000);
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << compositor->standardError();
    // Set in the test's own environment, since the lists of variables given to the windows don't
    // name the display. An absolute path is used as it stands, without being joined to a runtime
    // folder.
    wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", socket);
    // An ASSERT inside startWindow ends only startWindow; this wrapper makes its failure end SetUp
    // too.
    ASSERT_NO_FATAL_FAILURE(startWindow());
  }

  // GTK's Wayland backend wants a runtime folder even when the socket's path is absolute.
  virtual std::vector<std::string> windowEnvironment() const {
    // NO_AT_BRIDGE=1 keeps GTK off the accessibility bus, which this fixture doesn't start. The
    // accessibility fixture overrides the whole list.
    return {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + runtime};
  }
  void startWindow() {
    window = std::make_unique<ChildProcess>(std::vector<std::string>{elementsAppBinary()}, windowEnvironment());
    ASSERT_TRUE(window->waitForOutput("ready\n")) << window->standardError();
  }
  // GoogleTest runs this after a skipped or failed SetUp as well, so members may be null and
  // runtime empty. Clients go before the compositor they are connected to, and the folder goes
  // last because it holds the sockets.
  void TearDown() override {
    applet.reset();
    window.reset();
    compositor.reset();
    wayland.reset();
    if (!runtime.empty()) std::filesystem::remove_all(runtime);
    DesktopWithBusFixture::TearDown();
  }

  // A native window of another program (a copy of the same one, under another name), which the
  // compositor gives the focus to.
  std::unique_ptr<ChildProcess> startOtherWindow() {
    // Tests address the first window as "elements-app", so the copy needs a name that doesn't
    // match. copy_file fails if the target exists, so this can be called once per test.
    const std::string program = runtime + "/other-app";
    std::filesystem::copy_file(elementsAppBinary(), program);
    auto other = std::make_unique<ChildProcess>(
        std::vector<std::string>{program},
        std::vector<std::string>{"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + runtime});
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(other->waitForOutput("ready\n")) << other->standardError();
    return other;
  }

  // The keys a window received, one line each, without the modifier keys' own presses.
  static std::vector<std::string> keysReceived(ChildProcess& received) {
    std::vector<std::string> keys;
    std::istringstream lines(received.output());
    // Parses the whole output afresh on each call, so polling loops can call it repeatedly. "key A
    // shift" becomes "A shift", while "key Shift_L" is dropped for its "_L".
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("key ", 0) == 0 && line.find("_L") == std::string::npos && line.find("_R") == std::string::npos)
        keys.push_back(line.substr(4));
    return keys;
  }

  // Stays empty until SetUp has made the folder; TearDown takes that to mean there is nothing to
  // delete.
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
  // One entry per character of "Ab@ é", in typing order: A and @ need shift, the others don't, and
  // é arrives under its key name.
  const std::vector<std::string> expected{"A shift", "b", "at shift", "space", "eacute"};
  // Waits up to about 5 seconds, ending early once five keys are in. The exact comparison below
  // still catches wrong or extra ones.
  for (int i = 0; i < 100 && keysReceived(*window).size() < expected.size(); ++i) window->readFor(0.05);
  EXPECT_EQ(keysReceived(*window), expected) << window->output() << applet->standardError();
}

TEST_F(WaylandSession, TheActiveApplicationIsTheFocusedNativeWindowsProgram) {
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .backend = "linux"});
  const auto answer = applet->request({{"op", "send"}, {"class", "Info"}, {"event", "AApp"}});
  ASSERT_TRUE(answer.contains("reply")) << answer << applet->standardError();
  // The record is searched as text, so the test doesn't depend on which field holds the name or
  // the process number.
  const std::string record = answer["reply"].dump();
  // The window is the elements application's, whose process is the window's child of the test.
  EXPECT_NE(record.find("elements-app"), std::string::npos) << record;
  EXPECT_NE(record.find(std::to_string(window->pid())), std::string::npos) << record;
}

TEST_F(WaylandSession, KeysForAnApplicationGoToItsWindowOnceTheCompositorHasActivatedIt) {
  auto other = startOtherWindow();
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .backend = "linux"});
  // Asks the applet anew at each call, so the same check serves before and after the key is
  // posted.
  const auto active = [&] { return applet->request({{"op", "send"}, {"class", "Info"}, {"event", "AApp"}}).dump(); };
  // The precondition: the window started last has the focus, so the key below can reach the first
  // window only if the focus moves.
  EXPECT_NE(active().find(std::to_string(other->pid())), std::string::npos) << active();
  applet->request({{"op", "send"}, {"class", "Post"}, {"event", "KeyE"}, {"param", {{"keychar", "q"}, {"app", "elements-app"}}}});
  for (int i = 0; i < 100 && keysReceived(*window).empty(); ++i) window->readFor(0.05);
  // Gives a key that went astray time to show up; otherwise the emptiness check below could pass
  // too early.
  other->readFor(0.1);
  EXPECT_EQ(keysReceived(*window), std::vector<std::string>{"q"}) << applet->standardError();
  EXPECT_TRUE(keysReceived(*other).empty()) << other->output();
  EXPECT_NE(active().find(std::to_string(window->pid())), std::string::npos) << active();
}

// Without Xwayland the screens are the compositor's outputs, and keys still reach the window.
TEST_F(WaylandSession, WithoutAnXServerTheScreensAreTheCompositorsOutputs) {
  // Removes DISPLAY for the rest of the test. It has to come before the applet starts, since a
  // process gets its environment at launch.
  ScopedEnv noX("DISPLAY", std::nullopt);
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .backend = "linux"});
  applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", {nlohmann::json::object()}}});
  nlohmann::json screens;
  // Keeps the screen list of the last recorded handler call, taken from that call's second
  // argument.
  for (const auto& event : applet->events)
    if (event.value("event", "") == "call") screens = event["args"][1]["screenList"];
  // A null value has size 0, so a list that never came fails here as well.
  ASSERT_EQ(screens.size(), 1u) << screens << applet->standardError();
  EXPECT_NE(screens.dump().find("1024"), std::string::npos) << screens;
  EXPECT_NE(screens.dump().find("768"), std::string::npos) << screens;
  applet->request({{"op", "call"}, {"handler", "doSetSnippet"}, {"args", {"ok"}}});
  applet->request({{"op", "call"}, {"handler", "doHotKeySnip"}});
  for (int i = 0; i < 100 && keysReceived(*window).size() < 2; ++i) window->readFor(0.05);
  EXPECT_EQ(keysReceived(*window), (std::vector<std::string>{"o", "k"})) << applet->standardError();
}

// The workspace notifications of applications come from the compositor's window list.
TEST_F(WaylandSession, LaunchesAndActivationsOfNativeWindowsAreWorkspaceNotifications) {
  const std::string script = R"(
    function doRun()
      return {nsworkspacenotificationlist = {"NSWorkspaceDidLaunchApplicationNotification",
                                             "NSWorkspaceDidActivateApplicationNotification"}}
    end
    function doNSWorkspaceDidLaunchApplicationNotification(name, object, info) end
    function doNSWorkspaceDidActivateApplicationNotification(name, object, info) end
  )";
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .mainScript = &script, .backend = "linux"});
  // doRun's return value names the notifications wanted, so the other window must not start before
  // it has returned, or its launch could be missed.
  ASSERT_TRUE(applet->waitForReturn("dorun")) << applet->standardError();
  // Builds a predicate for one handler and one process. Both are captured by value because the
  // predicate outlives this call. Handler names are compared in lower case, unlike their spelling
  // in the script.
  const auto naming = [](const std::string& handler, pid_t pid) {
    return [handler, pid](const nlohmann::json& e) {
      return e.value("event", "") == "call" && e.value("handler", "") == handler &&
             e["args"].dump().find("\"processIdentifier\":" + std::to_string(pid)) != std::string::npos;
    };
  };
  auto other = startOtherWindow();
  EXPECT_TRUE(applet->waitForEvent(naming("donsworkspacedidlaunchapplicationnotification", other->pid()), 10))
      << applet->standardError();
  EXPECT_TRUE(applet->waitForEvent(naming("donsworkspacedidactivateapplicationnotification", other->pid()), 10));
  // The first window was open before the applet started, so the focus is sent back to it with a
  // key, which should give an activation for its process.
  applet->request({{"op", "send"}, {"class", "Post"}, {"event", "KeyE"}, {"param", {{"keychar", "q"}, {"app", "elements-app"}}}});
  EXPECT_TRUE(applet->waitForEvent(naming("donsworkspacedidactivateapplicationnotification", window->pid()), 10));
}

// The accessibility bus works on Wayland as on X: the native window's text field is found, focused
// and read through it, and what the compositor's keyboard typed is its text.
class WaylandSessionWithAccessibility : public WaylandSession {
protected:
  void SetUp() override {
    // Checked before the base SetUp, so that a skip starts no compositor.
    if (!AccessibilityBus::installed()) GTEST_SKIP() << "at-spi2-core is not installed";
    WaylandSession::SetUp();
  }
  // The applet and the window are stopped before the accessibility bus they use. The base TearDown
  // resets the first two again, which does nothing on null pointers.
  void TearDown() override {
    applet.reset();
    window.reset();
    accessibilityBus.reset();
    WaylandSession::TearDown();
  }
  std::vector<std::string> windowEnvironment() const override {
    // The bus needs the runtime folder, which the base SetUp creates, yet must run before the
    // window does. This call falls between the two, so the bus is started here on first use and
    // kept for later calls.
    if (!accessibilityBus) {
      const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                                 "XDG_RUNTIME_DIR=" + runtime, "GSETTINGS_BACKEND=memory"};
      accessibilityBus = std::make_unique<AccessibilityBus>(environment);
    }
    return {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=0", "GSETTINGS_BACKEND=memory", "XDG_RUNTIME_DIR=" + runtime};
  }
  // Sends one UIEl event and returns its reply, or null if the answer has none. A refused request
  // is recorded as a failure, but the caller goes on.
  nlohmann::json element(const std::string& id, const nlohmann::json& parameter) {
    const auto answer = applet->request({{"op", "send"}, {"class", "UIEl"}, {"event", id}, {"param", parameter}});
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer.value("reply", nlohmann::json());
  }

  // Mutable because the const windowEnvironment creates it.
  mutable std::unique_ptr<AccessibilityBus> accessibilityBus;
};

TEST_F(WaylandSessionWithAccessibility, TextTypedIntoANativeFieldIsReadBackThroughTheAccessibilityBus) {
  ASSERT_TRUE(accessibilityBus && accessibilityBus->up()) << accessibilityBus->standardError();
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Typing.app", .backend = "linux"});
  nlohmann::json found;
  // The window may reach the accessibility tree some time after it printed "ready", so the search
  // is repeated, with 50 ms between tries.
  for (int i = 0; i < 100 && found != 1; ++i) {
    found = element("SetE", {window->pid(), {"Attr", "AXWindows", "AnyRole", ".*", "AXRole", "^AXTextField$"}});
    if (found != 1) usleep(50'000);
  }
  ASSERT_EQ(found, 1) << applet->standardError();
  // Emptied first, so that the value read back is the typed text alone, then focused so that the
  // keys land in this field.
  EXPECT_EQ(element("SetV", {"AXValue", ""}), nullptr);
  EXPECT_EQ(element("SetV", {"AXFocused", "1"}), nullptr);
  const std::string text = "Dec 18 @[_:]^ ok";
  applet->request({{"op", "call"}, {"handler", "doSetSnippet"}, {"args", {text}}});
  applet->request({{"op", "call"}, {"handler", "doHotKeySnip"}});
  nlohmann::json value;
  // Typed keys reach the field asynchronously. Comparing the full text keeps the loop going while
  // only part of it has arrived.
  for (int i = 0; i < 100 && (value = element("GetV", {"AXValue"})) != nlohmann::json({text}); ++i) usleep(50'000);
  EXPECT_EQ(value, nlohmann::json({text})) << applet->standardError();
}

// waybar is the panel: its tray holds the session bus's StatusNotifierWatcher.
class WaylandSessionWithPanel : public WaylandSession {
protected:
  void SetUp() override {
    WaylandSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(kWaybar, X_OK) != 0) GTEST_SKIP() << "waybar is not installed";
    std::ofstream(runtime + "/waybar.json")
        << R"({"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],)"
        << R"( "tray": {"icon-size": 20, "spacing": 4}})";
    panel = std::make_unique<ChildProcess>(std::vector<std::string>{kWaybar, "-c", runtime + "/waybar.json"},
                                           std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime});
    // The applet's item needs a watcher to register with, so the tray must own the name before a
    // test starts the applet.
    ASSERT_TRUE(nameOwned("org.kde.StatusNotifierWatcher")) << panel->standardError();
  }
  void TearDown() override {
    applet.reset();
    panel.reset();
    WaylandSession::TearDown();
  }

  // GetNameOwner returns an error for a name without an owner, which makes gdbus exit with a
  // nonzero status. The pauses between the 200 tries add up to 5 seconds, on top of gdbus's own
  // running time.
  bool nameOwned(const char* name) {
    for (int i = 0; i < 200; ++i) {
      const int status = runProgram({"/usr/bin/gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                                     "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.GetNameOwner", name},
                                    {}, 5);
      if (status == 0) return true;
      usleep(25'000);
    }
    return false;
  }
  // The windows the compositor's tree holds.
  size_t windowCount() {
    ChildProcess tree({"/usr/bin/swaymsg", "-t", "get_tree"}, {"SWAYSOCK=" + swaySocket()});
    tree.waitForExit(5);
    // With exceptions turned off, bad or empty output gives a discarded value, and the count is
    // then 0.
    const auto parsed = nlohmann::json::parse(tree.output(), nullptr, false);
    size_t count = 0;
    // A std::function and not a plain lambda, because it calls itself for the children.
    std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
      // Outputs, workspaces and plain containers carry no app_id, so only native windows are
      // counted. Floating windows sit in a list of their own, hence the two names below.
      if (node.contains("app_id") && !node["app_id"].is_null()) ++count;
      for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
          for (const auto& child : node[children]) visit(child);
    };
    if (!parsed.is_discarded()) visit(parsed);
    return count;
  }
  // The socket's name contains sway's process number, so it is found by its prefix. The result is
  // empty if there is none.
  std::string swaySocket() {
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
      if (entry.path().filename().string().starts_with("sway-ipc")) return entry.path().string();
    return {};
  }

  static constexpr const char* kWaybar = "/usr/bin/waybar";
  std::unique_ptr<ChildProcess> panel;
};

// A click on the item opens the panel's own menu of it, never a window of the runtime's, and the
// item chosen there reaches the script alone. The clicks are the runtime's own pointer's.
TEST_F(WaylandSessionWithPanel, AClickOnTheItemOpensThePanelsMenuAndItsChoiceReachesTheScript) {
  ScopedEnv noX("DISPLAY", std::nullopt);
  applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
  applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", {{{"menubaritemtitle", "Probe"},
                                                                       {"menuitemlist", {"One", "Two"}}}}}});
  ASSERT_TRUE(applet->waitForEvent([](const nlohmann::json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("StatusNotifierWatcher") != std::string::npos;
  })) << applet->standardError();
  // The baseline: the count must be the same with the menu open and after the choice, which shows
  // that no ordinary window was added.
  const size_t windows = windowCount();
  // The tray's one icon sits at the bar's right end.
  nlohmann::json open;
  // The icon may be drawn later than the log line appears, so the click is repeated, each followed
  // by up to half a second of polling. Clicking stops once a menu is open, as a further click
  // could close it. On the 1024 wide screen, x 1012 is 12 pixels from the right edge, and y 15 is
  // the middle of the 30 pixel bar.
  for (int attempt = 0; attempt < 20 && open.is_null(); ++attempt) {
    applet->request({{"op", "send"}, {"class", "Post"}, {"event", "Clck"}, {"param", {{"x", 1012}, {"y", 15}}}});
    for (int i = 0; i < 20 && open.is_null(); ++i) {
      open = applet->request({{"op", "state"}})["state"]["openMenu"];
      if (open.is_null()) usleep(25'000);
    }
  }
  ASSERT_FALSE(open.is_null()) << panel->standardError() << applet->standardError();
  EXPECT_EQ(windowCount(), windows);
  // The menu hangs below the icon, its first items near its top.
  applet->request({{"op", "send"}, {"class", "Post"}, {"event", "Clck"}, {"param", {{"x", 990}, {"y", 44}}}});
  const auto chosen = applet->waitForEvent(callOf("doselectmenuitem"), 10);
  ASSERT_TRUE(chosen) << applet->standardError();
  // Which row lies under y 44, 14 pixels below the bar, depends on how the panel draws its menu,
  // so either item counts.
  EXPECT_TRUE((*chosen)["args"][0] == "One" || (*chosen)["args"][0] == "Two") << *chosen;
  for (const auto& event : applet->events) EXPECT_NE(event.value("handler", ""), "domenudidclose");
  EXPECT_EQ(windowCount(), windows);
}

}  // namespace
}  // namespace quillet::testing
