// The UI element commands of an applet on the linux backend, reading and driving a GTK
// application of our own over a real accessibility bus: the test's own X server, session bus and
// accessibility bus (at-spi-bus-launcher, with the registry started by the bus).
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "platform/linux/X11ApplicationWindow.h"
#include "support/AccessibilityBus.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/MonotonicClock.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"

namespace {

using nlohmann::json;
using quillet::testing::AccessibilityBus;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::ChildProcess;
using quillet::testing::ScopedEnv;

// The test's desktop with an accessibility bus; the GTK application and the applet are started
// by each fixture in its own order.
class AccessibilityDesktop : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!AccessibilityBus::installed()) GTEST_SKIP() << "at-spi2-core is not installed";
    // The accessibility bus's socket goes into a folder of the test's own.
    char folder[] = "/tmp/quillet-a11y-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    runtimeFolder = folder;
    environment = {"DISPLAY=" + server->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                   "XDG_RUNTIME_DIR=" + runtimeFolder, "NO_AT_BRIDGE=0", "GSETTINGS_BACKEND=memory"};
    accessibilityBus = std::make_unique<AccessibilityBus>(environment);
    ASSERT_TRUE(accessibilityBus->up()) << accessibilityBus->standardError();
  }

  void startApplication(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), quillet::testing::elementsAppBinary());
    app = std::make_unique<ChildProcess>(arguments, environment);
    ASSERT_TRUE(app->waitForOutput("ready")) << app->standardError();
  }
  void startApplet(const std::string* mainScript = nullptr) {
    applet = std::make_unique<AppletProcess>(
        AppletLaunch{.fixture = appletFixture(), .mainScript = mainScript, .backend = "linux"});
  }
  virtual std::string appletFixture() const { return "Lifecycle.app"; }
  // Lists the application's window as a window manager would (none runs): the applet finds the
  // application by name, and hears of its launch, from that list.
  void listApplicationWindow() {
    const auto window = quillet::platform::linux_desktop::windowOfProcess(*driver, app->pid());
    ASSERT_TRUE(window);
    setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, {long(*window)});
    XSync(d(), False);
  }
  std::string programName() const { return std::filesystem::path(quillet::testing::elementsAppBinary()).filename(); }

  void TearDown() override {
    applet.reset();
    app.reset();
    accessibilityBus.reset();
    if (!runtimeFolder.empty()) std::filesystem::remove_all(runtimeFolder);
    DesktopWithBusFixture::TearDown();
  }

  // Sends a UI element command and answers its reply (null for an empty one).
  json send(const std::string& id, const json& parameter, const std::string& eventClass = "UIEl") {
    const json answer = applet->request({{"op", "send"}, {"class", eventClass}, {"event", id}, {"param", parameter}});
    EXPECT_TRUE(answer["ok"]) << answer;
    return answer.value("reply", json());
  }
  // The centre of the target element, from its position and size.
  std::pair<double, double> targetCentre() {
    const json frame = send("GetV", {"AXPosition", "AXSize"});
    double x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(std::sscanf(frame[0].get<std::string>().c_str(), "x=%lf y=%lf", &x, &y), 2) << frame;
    EXPECT_EQ(std::sscanf(frame[1].get<std::string>().c_str(), "w=%lf h=%lf", &w, &h), 2) << frame;
    return {x + w / 2, y + h / 2};
  }
  // Makes the element the path finds in the window the target.
  json target(const json& path) {
    json full = {"Attr", "AXWindows", "AnyRole", ".*"};
    for (const auto& item : path) full.push_back(item);
    return send("SetE", {app->pid(), full});
  }

  std::string runtimeFolder;
  // What the accessibility bus and the applications run with.
  std::vector<std::string> environment;
  std::unique_ptr<AccessibilityBus> accessibilityBus;
  std::unique_ptr<ChildProcess> app;
  std::unique_ptr<AppletProcess> applet;
};

// The application runs before the applet starts.
class ElementsOnTheDesktop : public AccessibilityDesktop {
protected:
  void SetUp() override {
    AccessibilityDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startApplication();
    if (HasFatalFailure()) return;
    startApplet();
    // The application is on the bus once its window can be found.
    json found;
    for (int i = 0; i < 100 && found != 1; ++i) {
      found = send("SetE", {app->pid(), {"AXRole", "^AXWindow$"}});
      if (found != 1) ::usleep(100'000);
    }
    ASSERT_EQ(found, 1) << applet->standardError();
  }
};

TEST_F(ElementsOnTheDesktop, FindReadSetAndAct) {
  EXPECT_EQ(send("GetV", {"AXRole", "AXTitle", "AXNoSuchAttribute"}), json({"AXWindow", "Quillet Elements", {{"$", "missing"}}}));

  ASSERT_EQ(target({"AXRole AXTitle", "^AXButton OK$"}), 1);
  EXPECT_EQ(send("PAct", {"AXPress"}), 0);
  EXPECT_TRUE(app->waitForOutput("clicked OK"));
  EXPECT_EQ(send("Find", {"Parent", {"AXRole", "AXWindow", ""}}), 1);
  EXPECT_EQ(send("GetV", {"AXTitle"}), json({"Quillet Elements"}));

  // A path with the lineage pseudo-attribute, then FindSelf and Index.
  ASSERT_EQ(target({"lineage", "(?s)<AXWindow: \"Quillet Elements\">\n.*<AXButton: \"OK\">\n$"}), 1);
  EXPECT_EQ(send("GetV", {"AXRole"}), json({"AXButton"}));
  ASSERT_EQ(target({"AXRole", "^AXCheckBox$", "FindSelf", "", "AXTitle", "^Wrap$"}), 1);
  EXPECT_EQ(send("GetV", {"AXValue"}), json({0}));
  EXPECT_EQ(send("PAct", {"AXPress"}), 0);
  EXPECT_EQ(send("GetV", {"AXValue"}), json({1}));
  ASSERT_EQ(target({"AXRole", "^AXListBox$", "Index", "2"}), 1);
  EXPECT_EQ(send("GetV", {"AXRole"}), json({"AXCell"}));

  // The text field: its value set, a range read, the bounds of a range saved.
  ASSERT_EQ(target({"AXRole", "^AXTextField$"}), 1);
  EXPECT_EQ(send("GetV", {"AXValue", "AXNumberOfCharacters"}), json({"hello world", 11}));
  EXPECT_EQ(send("SetV", {"AXValue", "typed by a script"}), nullptr);
  EXPECT_EQ(send("GetV", {"AXValue"}), json({"typed by a script"}));
  EXPECT_EQ(send("Val_", {"AXStringForRange", "pos=9 len=8", ""}), "a script");
  const json bounds = send("Val_", {"AXBoundsForRange", "pos=0 len=5", "r"});
  ASSERT_TRUE(bounds.is_string()) << bounds;
  EXPECT_TRUE(bounds.get<std::string>().starts_with("x=")) << bounds;
  EXPECT_EQ(send("PAtr", json::array()), json({"AXStringForRange", "AXBoundsForRange"}));
}

// Keys and clicks made up by the applet, as the application receives them. With no window
// manager, the applet gives the application's window the focus itself.
TEST_F(ElementsOnTheDesktop, TypedKeysAndClicksReachTheApplication) {
  listApplicationWindow();
  if (HasFatalFailure()) return;

  // An emulated click on the text field, then keys typed into it.
  ASSERT_EQ(target({"AXRole", "^AXTextField$"}), 1);
  EXPECT_EQ(send("SetV", {"AXValue", ""}), nullptr);
  EXPECT_EQ(send("PAct", {"click", {{"pressSec", 0.05}}}), 0);
  const std::string program = programName();
  const json typed[] = {
      {{"app", program}, {"keychar", "h"}},
      {{"keychar", "i"}},
      {{"keychar", "a"}, {"modifierkeylist", {"shift"}}},
      {{"keychar", "space"}},
      {{"keycode", 0}, {"modifierkeylist", {"control"}}},  // control+A selects all
  };
  for (const auto& record : typed) EXPECT_EQ(send("KeyE", record, "Post"), nullptr) << record;
  EXPECT_TRUE(app->waitForOutput("key a control")) << app->output();
  EXPECT_EQ(send("GetV", {"AXValue"}), json({"hiA "}));
  EXPECT_NE(app->output().find("key Shift_L\nkey A shift\n"), std::string::npos) << app->output();

  // The pointer moved, then a shift-click and a double click on the button.
  EXPECT_EQ(send("Move", {5, 6}, "Post"), nullptr);
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(d(), DefaultRootWindow(d()), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  EXPECT_EQ(std::pair(rootX, rootY), std::pair(5, 6));

  ASSERT_EQ(target({"AXRole AXTitle", "^AXButton OK$"}), 1);
  const auto [x, y] = targetCentre();
  const size_t before = app->output().size();
  EXPECT_EQ(send("Clck", {{"x", x}, {"y", y}, {"modifierkeys", "shift"}, {"presssec", 0.05}}, "Post"), nullptr);
  EXPECT_TRUE(app->waitForOutput("press 1 count 1 shift\n", 20, before)) << app->output();
  EXPECT_TRUE(app->waitForOutput("clicked OK", 20, before)) << app->output();
  const size_t doubled = app->output().size();
  EXPECT_EQ(send("Clck", {{"x", x}, {"y", y}, {"clickcount", 2}, {"presssec", 0.05}}, "Post"), nullptr);
  EXPECT_TRUE(app->waitForOutput("press 1 count 2\n", 20, doubled)) << app->output();
}

// A notification on the text field, listened to from this application only: the applet is told
// when the field's text changes, and reads the field meanwhile.
TEST_F(ElementsOnTheDesktop, ValueChangesOfAWatchedTextField) {
  listApplicationWindow();
  if (HasFatalFailure()) return;
  const std::string program = programName();
  const json watched = {{{"appname", program}, {"notificationlist", {{{"name", "AXValueChanged"},
      {"targetlist", {"Attr", "AXWindows", "AnyRole", ".*", "AXRole", "^AXTextField$"}}}}}}};
  ASSERT_EQ(applet->request({{"op", "result"}, {"record", {{"axnotificationlist", watched}}}})["ok"], true);
  const json registrations = applet->request({{"op", "state"}})["state"]["axNotifications"]["registrations"];
  ASSERT_EQ(registrations.value(program, json()).size(), 1u) << registrations;

  ASSERT_EQ(target({"AXRole", "^AXTextField$"}), 1);
  EXPECT_EQ(send("SetV", {"AXValue", "changed"}), nullptr);
  const auto call = applet->waitForEvent(quillet::testing::callOf("doaxvaluechanged"));
  ASSERT_TRUE(call) << applet->standardError();
  EXPECT_EQ(call->at("args").at(0).value("processIdentifier", 0), app->pid()) << *call;
  EXPECT_EQ(send("GetV", {"AXValue"}, "AXEl"), json({"changed"}));
  // Replacing the text is a deletion and an insertion on the bus, and one change for the script.
  EXPECT_EQ(send("SetV", {"AXValue", "replaced"}), nullptr);
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("doaxvaluechanged")));
  EXPECT_FALSE(applet->waitForEvent(quillet::testing::callOf("doaxvaluechanged"), 1)) << "one change, one call";
}

TEST_F(ElementsOnTheDesktop, AnApplicationThatStopsAnsweringGivesTheDefinedReplies) {
  ASSERT_EQ(target({"AXRole", "^AXTextField$"}), 1);
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  EXPECT_EQ(target({"AXRole AXTitle", "^AXButton OK$"}), 0);
  EXPECT_EQ(send("GetV", {"AXValue"}), json({{{"$", "missing"}}}));
  EXPECT_EQ(send("PAct", {"AXPress"}), -1);
  ::kill(app->pid(), SIGKILL);
  ::kill(app->pid(), SIGCONT);
  app->waitForExit();
  EXPECT_EQ(send("SetE", {app->pid(), {"AXRole", "^AXWindow$"}}), 0);
  EXPECT_EQ(send("GetV", {"AXValue"}), json({{{"$", "missing"}}}));
  // The applet is still serving.
  EXPECT_EQ(applet->request({{"op", "state"}})["ok"], true);
}

// The application designated by the names a running application carries: its program's name, or
// once a desktop entry describes it, the entry's name and id. No window manager runs, so the test
// lists the application's windows as one would; desktop entries come from a data folder of the
// test's own.
class ElementsByApplicationName : public ElementsOnTheDesktop {
protected:
  void SetUp() override {
    char folder[] = "/tmp/quillet-data-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    dataFolder = folder;
    std::filesystem::create_directories(dataFolder + "/applications");
    dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", dataFolder);
    ElementsOnTheDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    listWindowsOf({app->pid()});
  }
  void TearDown() override {
    ElementsOnTheDesktop::TearDown();
    dataHome.reset();
    std::filesystem::remove_all(dataFolder);
  }

  void listWindowsOf(const std::vector<pid_t>& processes) {
    std::vector<long> windows;
    for (pid_t pid : processes) {
      const auto window = quillet::platform::linux_desktop::windowOfProcess(*driver, pid);
      ASSERT_TRUE(window) << pid;
      windows.push_back(long(*window));
    }
    setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, windows);
    XSync(d(), False);
  }

  struct Case {
    const char* what;
    json designator, path;
    int found;
    json target;  // role and title of the target afterwards
  };
  // Each case starts from the window as the target, so that a search that finds nothing shows
  // that it left the target where it was.
  void check(const Case& c) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send("SetE", {app->pid(), {"AXRole", "^AXWindow$"}}), 1);
    EXPECT_EQ(send("SetE", {c.designator, c.path}), c.found);
    EXPECT_EQ(send("GetV", {"AXRole", "AXTitle"}), c.target);
  }

  std::string dataFolder;
  std::unique_ptr<ScopedEnv> dataHome;
};

TEST_F(ElementsByApplicationName, FoundByItsNamesAndSearchedInside) {
  const std::string program = std::filesystem::path(quillet::testing::elementsAppBinary()).filename();
  const json toButton = {"Attr", "AXWindows", "AnyRole", ".*", "AXRole AXTitle", "^AXButton OK$"};
  const json window = {"AXWindow", "Quillet Elements"}, button = {"AXButton", "OK"};
  const Case withoutEntry[] = {
      // A path of no pair yields the application itself, named on the bus after its program.
      {"the program's name, no path", program, json::array(), 1, {"AXApplication", program}},
      {"the program's name, a path to the button", program, toButton, 1, button},
      {"a running-application record", {{"processIdentifier", app->pid()}}, toButton, 1, button},
      {"a name nothing runs under", "No Such Application", toButton, 0, window},
      {"the program's name in other letters", "Elements-App", toButton, 0, window},
      {"the name of an entry not yet written", "Elements Fixture", toButton, 0, window},
  };
  for (const auto& c : withoutEntry) check(c);

  // An entry whose window class is the application's: the application now goes by its name,
  // and by its id as its bundle identifier.
  std::ofstream(dataFolder + "/applications/org.quillet.ElementsFixture.desktop")
      << "[Desktop Entry]\nType=Application\nName=Elements Fixture\nExec=" << quillet::testing::elementsAppBinary()
      << "\nStartupWMClass=elements-app\n";
  const Case withEntry[] = {
      {"the entry's name", "Elements Fixture", toButton, 1, button},
      {"the entry's id", "org.quillet.ElementsFixture", toButton, 1, button},
      {"the entry's name in other letters", "elements fixture", toButton, 0, window},
      {"a part of the entry's name", "Elements", toButton, 0, window},
      {"the entry's name, a path that matches nothing", "Elements Fixture",
       {"Attr", "AXWindows", "AnyRole", ".*", "AXRole AXTitle", "^AXButton Cancel$"}, 0, window},
  };
  for (const auto& c : withEntry) check(c);
}

// Every application running under the name is searched, in the order their windows are listed.
TEST_F(ElementsByApplicationName, EveryApplicationOfTheNameIsSearched) {
  ChildProcess second({quillet::testing::elementsAppBinary()}, environment);
  ASSERT_TRUE(second.waitForOutput("ready")) << second.standardError();
  listWindowsOf({second.pid(), app->pid()});
  const std::string program = std::filesystem::path(quillet::testing::elementsAppBinary()).filename();
  const json toButton = {"Attr", "AXWindows", "AnyRole", ".*", "AXRole AXTitle", "^AXButton OK$"};
  json found;
  // The second application is on the bus once its button can be found.
  for (int i = 0; i < 100 && found != 2; ++i) {
    found = send("SetE", {program, toButton});
    if (found != 2) ::usleep(100'000);
  }
  ASSERT_EQ(found, 2);
  // The target is the first found: the button of the application listed first.
  EXPECT_EQ(send("PAct", {"AXPress"}), 0);
  EXPECT_TRUE(second.waitForOutput("clicked OK")) << second.output();
  EXPECT_EQ(app->output().find("clicked"), std::string::npos) << app->output();
}

// An applet that watches an application before it runs: each launch of the application sets it
// up, the first and the one after it quit, and a change is told once.
// An application of 10,000 elements, searched through for a button it does not have: a search
// that once held the applet for half a minute, deaf to a quit.
class ElementsOfALargeApplication : public AccessibilityDesktop {
protected:
  void SetUp() override {
    AccessibilityDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startApplication({"--elements", "10000"});
    if (HasFatalFailure()) return;
    startApplet(&kScript);
    json found;
    for (int i = 0; i < 100 && found != 1; ++i) {
      found = send("SetE", {app->pid(), {"AXRole", "^AXWindow$"}});
      if (found != 1) ::usleep(100'000);
    }
    ASSERT_EQ(found, 1) << applet->standardError();
  }

  const json toNothing = {"Attr", "AXWindows", "AnyRole", ".*", "AXRole AXTitle", "^AXButton Nowhere$"};
  static inline const std::string kScript = R"(
    function doRun() end
    function doRunWithNoServiceNoOpenFileNoOpenURL() end
    function doQuit() property.quits = 1 end
    function doAfterSecSearch(search) quillet.setUIElement(search) end
  )";
};

TEST_F(ElementsOfALargeApplication, AQuitDuringASearchIsServedAtOnce) {
  applet->request({{"op", "result"},
                   {"record", {{"doaftersec", {{"handler", "Search"}, {"sec", 0.01}, {"userinfo", {app->pid(), toNothing}}}}}}});
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("doaftersecsearch")));
  const double asked = quillet::testing::monotonicSeconds();
  applet->request({{"op", "quit"}});
  ASSERT_EQ(applet->waitForExit(), 0) << applet->standardError();
  EXPECT_LT(quillet::testing::monotonicSeconds() - asked, 2.0);
  auto search = applet->waitForReturn("doaftersecsearch", 0);
  ASSERT_TRUE(search);
  EXPECT_EQ((*search)["error"]["number"], -2700) << *search;
  EXPECT_TRUE(applet->waitForReturn("doquit", 0));
}

class WatchedBeforeLaunch : public AccessibilityDesktop {
protected:
  void SetUp() override {
    AccessibilityDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startApplet();
  }

  // The text field's value set; answers how many calls of the handler followed, waiting a
  // moment after the first for any more.
  size_t callsForAValueChange(const std::string& value) {
    const size_t first = applet->events.size();
    EXPECT_EQ(target({"AXRole", "^AXTextField$"}), 1);
    EXPECT_EQ(send("SetV", {"AXValue", value}), nullptr);
    if (!applet->waitForEvent(quillet::testing::callOf("doaxvaluechanged"))) return 0;
    applet->waitForEvent([](const json&) { return false; }, 1);
    return size_t(std::count_if(applet->events.begin() + std::ptrdiff_t(first), applet->events.end(),
                                quillet::testing::callOf("doaxvaluechanged")));
  }
};

TEST_F(WatchedBeforeLaunch, EachLaunchIsSetUp) {
  const std::string program = programName();
  const json watched = {{{"appname", program}, {"notificationlist", {{{"name", "AXValueChanged"},
      {"targetlist", {"Attr", "AXWindows", "AnyRole", ".*", "AXRole", "^AXTextField$"}}}}}}};
  ASSERT_EQ(applet->request({{"op", "result"}, {"record", {{"axnotificationlist", watched}}}})["ok"], true);
  const auto registrations = [&] {
    return applet->request({{"op", "state"}})["state"]["axNotifications"]["registrations"].value(program, json::array());
  };
  EXPECT_EQ(registrations(), json::array());

  size_t firstCalls = 0;
  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    startApplication();
    ASSERT_FALSE(HasFatalFailure());
    listApplicationWindow();
    ASSERT_FALSE(HasFatalFailure());
    // Set up once the launch is seen.
    json pairs;
    for (int i = 0; i < 100 && pairs.size() != 1; ++i) {
      pairs = registrations();
      if (pairs.size() != 1) ::usleep(100'000);
    }
    ASSERT_EQ(pairs.size(), 1u) << pairs << applet->standardError();

    const size_t calls = callsForAValueChange("launch " + std::to_string(launch));
    EXPECT_GE(calls, 1u) << applet->standardError();
    if (launch == 1) firstCalls = calls;
    else EXPECT_EQ(calls, firstCalls);
    const auto call = std::find_if(applet->events.rbegin(), applet->events.rend(), quillet::testing::callOf("doaxvaluechanged"));
    ASSERT_NE(call, applet->events.rend());
    EXPECT_EQ(call->at("args").at(0).value("processIdentifier", 0), app->pid()) << *call;

    // The application quits, and its window leaves the list.
    app.reset();
    setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, {});
    XSync(d(), False);
  }
}

// A snippet applet types into the GTK application's text field, one postKeyEvent a character,
// the way its user starts it: from its hot key, Control and Alt still held, while the hot key's
// grab holds the keyboard; and from a menu choice, just after the menu held the keyboard.
class TypingOnTheDesktop : public ElementsOnTheDesktop {
protected:
  std::string appletFixture() const override { return "Typing.app"; }

  void emptyAndFocusTheField() {
    ASSERT_EQ(target({"AXRole", "^AXTextField$"}), 1);
    EXPECT_EQ(send("SetV", {"AXValue", ""}), nullptr);
    EXPECT_EQ(send("PAct", {"click", {{"pressSec", 0.05}}}), 0);
  }
  json fieldOnceItHolds(const std::string& text) {
    json value;
    for (int i = 0; i < 100 && (value = send("GetV", {"AXValue"})) != json({text}); ++i) ::usleep(50'000);
    return value;
  }
  // Into the emptied field, from the hot key Control+Alt+symbol, held until its handler has
  // returned and the field holds the text.
  void typeFromTheHeldHotKey(KeySym symbol, const std::string& handler, const std::string& text) {
    emptyAndFocusTheField();
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    tap(symbol);
    XSync(d(), False);
    EXPECT_TRUE(applet->waitForReturn(handler));
    EXPECT_EQ(fieldOnceItHolds(text), json({text}));
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    XSync(d(), False);
  }
};

TEST_F(TypingOnTheDesktop, ASnippetTypedFromAHeldHotKeyAndFromAMenuChoiceArrivesWhole) {
  listApplicationWindow();
  if (HasFatalFailure()) return;
  // Shifted characters and characters whose keys sit elsewhere on other layouts.
  const std::string snippet = "Dec 18 @[_:]^ ok";

  typeFromTheHeldHotKey(XK_s, "dohotkeysnip", snippet);

  emptyAndFocusTheField();
  applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", {{{"contextmenuitemlist", {"Type the snippet"}}}}}});
  for (int attempt = 0; attempt < 200 && !quillet::testing::popUpWindowShown(d()); ++attempt) ::usleep(20'000);
  ASSERT_TRUE(quillet::testing::popUpWindowShown(d()));
  ::usleep(100'000);
  tap(XK_Down);
  tap(XK_Return);
  XSync(d(), False);
  EXPECT_TRUE(applet->waitForReturn("doselectmenuitem"));
  EXPECT_EQ(fieldOnceItHolds(snippet), json({snippet}));
}

TEST_F(TypingOnTheDesktop, TypeTextFromAHeldHotKeyLeavesExactlyTheText) {
  listApplicationWindow();
  if (HasFatalFailure()) return;
  // Characters of the layout's first and second levels, and some that no key of it types.
  const std::string text = "Grüße, 18 Dec @[_:]^ ✓";
  applet->request({{"op", "call"}, {"handler", "doSetSnippet"}, {"args", {text}}});
  typeFromTheHeldHotKey(XK_t, "dohotkeytype", text);
}

}  // namespace
