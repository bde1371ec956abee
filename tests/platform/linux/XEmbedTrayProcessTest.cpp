// The quillet executable on a desktop whose only panel is an XEmbed system tray (Debian's trayer)
// and whose session bus has no StatusNotifierWatcher: the status item docks into the tray, draws
// its title there, and the tray's clicks, menus and keys reach the script. A watcher that starts
// later takes the item over.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "support/AppletProcess.h"
#include "support/PrivateXServer.h"
#include "support/TestPanel.h"

extern char** environ;


namespace quillet::platform::linux_desktop {
namespace {

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::TestPanel;

bool installed(const char* program) {
  gchar* path = g_find_program_in_path(program);
  g_free(path);
  return path != nullptr;
}

// A program run for the test, ended with the object.
class Program {
public:
  explicit Program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the program to end by itself; false when it did not in time.
  bool waitForExit() {
    for (int attempt = 0; attempt < 2000 && pid_ > 0; ++attempt) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      else usleep(10'000);
    }
    return pid_ <= 0;
  }

private:
  pid_t pid_ = -1;
};

class XEmbedTrayProcess : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    const std::string tray = trayCommand().front();
    if (!installed(tray.c_str()) || !installed("xdotool")) GTEST_SKIP() << tray << " or xdotool is not installed";
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startTray();
    applet = std::make_unique<AppletProcess>(quillet::testing::AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
  }

  // The tray's program and its arguments: trayer, which gives icons the width they ask for.
  virtual std::vector<std::string> trayCommand() const {
    return {"trayer", "--edge", trayEdge, "--align", "left", "--widthtype", "request", "--height",
            std::to_string(trayHeight), "--SetDockType", "false"};
  }

  void startTray() {
    const std::vector<std::string> command = trayCommand();
    tray = std::make_unique<Program>(command);
    const Atom selection = driver->atom("_NET_SYSTEM_TRAY_S0");
    for (int attempt = 0; attempt < 1000 && !XGetSelectionOwner(d(), selection); ++attempt) usleep(10'000);
    ASSERT_TRUE(XGetSelectionOwner(d(), selection)) << command.front() << " did not take the tray selection";
  }

  json apply(json record) {
    return applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
  }
  std::optional<json> waitForCall(const std::string& handler) {
    return applet->waitForEvent([&](const json& e) { return e["event"] == "call" && e["handler"] == handler; });
  }

  // The applet's icon window (found by its class), wherever it is; 0 when there is none.
  Window iconWindow(Window under = 0) {
    if (!under) under = DefaultRootWindow(d());
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d(), under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d(), children[i], &hint)) {
        found = std::string(hint.res_name) == "test.quillet.menus" ? children[i] : 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      if (!found) found = iconWindow(children[i]);
    }
    if (children) XFree(children);
    return found;
  }
  // The icon window while the tray shows it: mapped inside the tray, not on the root window.
  Window dockedIcon() {
    const Window icon = iconWindow();
    if (!icon) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XWindowAttributes attributes;
    const bool listed = XQueryTree(d(), icon, &root, &parent, &children, &count);
    if (children) XFree(children);
    if (!listed || parent == root || !XGetWindowAttributes(d(), icon, &attributes)) return 0;
    return attributes.map_state == IsViewable ? icon : 0;
  }
  Window waitForDockedIcon() {
    Window icon = 0;
    for (int attempt = 0; attempt < 500 && !(icon = dockedIcon()); ++attempt) usleep(10'000);
    return icon;
  }
  // The icon's place on the root window.
  XRectangle frameOf(Window icon) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(d(), icon, &attributes);
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(d(), icon, DefaultRootWindow(d()), 0, 0, &left, &top, &child);
    return {short(left), short(top), (unsigned short)attributes.width, (unsigned short)attributes.height};
  }

  // Runs xdotool on the test's display, as a user's scripts drive a desktop.
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Program run(std::move(args));
    return run.waitForExit();
  }
  void clickIcon(Window icon, int button) {
    const XRectangle frame = frameOf(icon);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(frame.x + frame.width / 2),
                         std::to_string(frame.y + frame.height / 2), "click", std::to_string(button)}));
  }

  bool menuWindowShown() { return quillet::testing::popUpWindowShown(d()); }
  bool waitForMenuWindow(bool shown) {
    for (int attempt = 0; attempt < 300 && menuWindowShown() != shown; ++attempt) usleep(20'000);
    return menuWindowShown() == shown;
  }
  json openMenu() { return applet->request({{"op", "state"}})["state"]["openMenu"]; }
  // Waits for the log line that tells where the status item is now: "tray", "watcher" or
  // "nowhere"; false when another place or none was told.
  bool toldPlace(const std::string& place) {
    const auto told = applet->waitForEvent([](const json& e) {
      return e["event"] == "log" && e["line"].get<std::string>().find("status item ") != std::string::npos;
    });
    if (!told) return false;
    const std::string line = (*told)["line"];
    if (place == "tray") return line.find("is in the XEmbed system tray") != std::string::npos;
    if (place == "watcher") return line.find("shown by the panels") != std::string::npos;
    return line.find("shows when a panel starts one") != std::string::npos;
  }

  std::unique_ptr<Program> tray;
  int trayHeight = 24;
  std::string trayEdge = "top";
  std::unique_ptr<AppletProcess> applet;
};

// The tray's height, which the title is drawn at.
class XEmbedTrayHeights : public XEmbedTrayProcess, public ::testing::WithParamInterface<int> {
protected:
  void SetUp() override {
    trayHeight = GetParam();
    XEmbedTrayProcess::SetUp();
  }
};

// The screen's pixels in the frame, as a pixbuf.
std::shared_ptr<GdkPixbuf> screenshot(Display* display, const XRectangle& frame) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), frame.x, frame.y, frame.width, frame.height,
                            AllPlanes, ZPixmap);
  if (!image) return nullptr;
  GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, frame.width, frame.height);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      guchar* out = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) + x * 3;
      out[0] = guchar(pixel >> 16);
      out[1] = guchar(pixel >> 8);
      out[2] = guchar(pixel);
    }
  XDestroyImage(image);
  return std::shared_ptr<GdkPixbuf>(pixels, g_object_unref);
}

// Rows and columns that hold the title's light glyph pixels.
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Ink lightInk(GdkPixbuf* pixels) {
  Ink ink;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* p = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) + x * 3;
      if (p[0] < 230 || p[1] < 230 || p[2] < 230) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      ink.left = ink.left < 0 ? x : std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  return ink;
}

// Light glyph pixels of the title in the icon on screen, as a screenshot shows them.
Ink titleInk(Display* display, const XRectangle& frame, const std::string& png) {
  const auto shot = screenshot(display, frame);
  if (!shot) return {};
  gdk_pixbuf_save(shot.get(), png.c_str(), "png", nullptr, nullptr);
  std::cout << "the docked icon: " << png << "\n";
  return lightInk(shot.get());
}

TEST_P(XEmbedTrayHeights, TheTitleIsDrawnAtTheTraysHeightAndRedrawnWhenExposed) {
  apply({{"menubaritemtitle", "Clock 12:30"}});
  const Window icon = waitForDockedIcon();
  ASSERT_TRUE(icon) << "the icon did not dock";
  // Once the tray has settled the icon's size, it is as high as the tray and as wide as its title.
  usleep(300'000);
  const XRectangle frame = frameOf(icon);
  EXPECT_GE(frame.height, trayHeight - 4);
  EXPECT_GT(frame.width, 2 * frame.height) << "the title is squeezed into a square";

  const std::string png = ::testing::TempDir() + "xembed-tray-title-" + std::to_string(trayHeight) + ".png";
  // Drawn at the tray's height, not scaled down: capitals over a third of it (at 22 pixels, 9 of
  // them light; at 38, 17), the text across the width.
  const Ink ink = titleInk(d(), frame, png);
  ASSERT_GE(ink.top, 0) << "nothing of the title is drawn";
  EXPECT_GE(ink.bottom - ink.top, frame.height * 0.35);
  EXPECT_GE(ink.right - ink.left, frame.width / 2);

  // Cleared to the tray's background and exposed, the icon draws its title again.
  XClearArea(d(), icon, 0, 0, 0, 0, True);
  XSync(d(), False);
  Ink redrawn;
  for (int attempt = 0; attempt < 200 && redrawn.top < 0; ++attempt) {
    usleep(20'000);
    redrawn = titleInk(d(), frame, png);
  }
  EXPECT_EQ(redrawn.bottom - redrawn.top, ink.bottom - ink.top);
}

INSTANTIATE_TEST_SUITE_P(Trays, XEmbedTrayHeights, ::testing::Values(24, 40));

// icewm's taskbar tray fits the size an icon asks for into slots of its own width, and answers
// every request with a resize.
class IcewmTrayProcess : public XEmbedTrayProcess {
protected:
  std::vector<std::string> trayCommand() const override { return {"icewm"}; }
};

// Clock ticks the process has run for, in user and system mode.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The fields after the name, which may hold anything, start past its last ")".
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  long user = 0, system = 0;
  for (int index = 3; index <= 13 && fields >> field; ++index) {}
  fields >> user >> system;
  return user + system;
}

TEST_F(IcewmTrayProcess, ATitleOnlyItemSettlesInTheTraysSlotAndTheAppletStaysIdleAndAnswersAndQuits) {
  apply({{"menubaritemtitle", "Probe 12:30"}, {"menuitemlist", {"Open", "Close"}}});
  const Window icon = waitForDockedIcon();
  ASSERT_TRUE(icon) << "the icon did not dock";
  // The slot settles: the same size from one look to the next.
  XRectangle frame = frameOf(icon), before{};
  for (int attempt = 0; attempt < 25 && (frame.width != before.width || frame.height != before.height); ++attempt) {
    before = frame;
    usleep(200'000);
    frame = frameOf(icon);
  }
  ASSERT_EQ(frame.width, before.width) << "the icon's width keeps changing";
  ASSERT_EQ(frame.height, before.height) << "the icon's height keeps changing";
  EXPECT_GE(frame.height, 16) << "the title is squeezed into a strip";
  const Ink ink = titleInk(d(), frame, ::testing::TempDir() + "icewm-tray-title.png");
  EXPECT_GE(ink.top, 0) << "nothing of the title is drawn";

  // Idle: under 1 % of a core.
  const long ticksBefore = cpuTicks(applet->pid());
  const double seconds = 3;
  usleep(useconds_t(seconds * 1e6));
  const double share = double(cpuTicks(applet->pid()) - ticksBefore) / (seconds * double(sysconf(_SC_CLK_TCK)));
  EXPECT_LT(share, 0.01) << "the applet is busy with the tray";

  EXPECT_EQ(applet->request({{"op", "state"}}, 2)["ok"], true);
  EXPECT_EQ(applet->request({{"op", "quit"}}, 2)["ok"], true);
  EXPECT_TRUE(applet->waitForEvent(quillet::testing::callOf("doquit"), 2));
  EXPECT_EQ(applet->waitForExit(10), 0) << applet->standardError();
}

TEST_F(XEmbedTrayProcess, TheTraysButtonsRaiseTheHandlersOfTheStatusNotifierItemsGestures) {
  apply({{"menubaritemtitle", "Clock"}});
  const Window icon = waitForDockedIcon();
  ASSERT_TRUE(icon) << "the icon did not dock";
  const struct {
    int button;
    const char* handler;
  } clicks[] = {{1, "doclickmenubaritem"}, {2, "dodoubleclickmenubaritem"}, {3, "dorightclickmenubaritem"}};
  for (const auto& click : clicks) {
    clickIcon(icon, click.button);
    EXPECT_TRUE(waitForCall(click.handler)) << click.handler;
  }
}

TEST_F(XEmbedTrayProcess, AClickOpensTheMenuUnderTheIconAndItsChoiceAndEscapeReachTheScript) {
  apply({{"menubaritemtitle", "Clock"}, {"menuitemlist", {"Open", "Close"}}});
  const Window icon = waitForDockedIcon();
  ASSERT_TRUE(icon);
  clickIcon(icon, 1);
  ASSERT_TRUE(waitForMenuWindow(true));
  EXPECT_EQ(openMenu()["type"], "Menu");
  const XRectangle frame = frameOf(icon);
  EXPECT_EQ(openMenu()["y"], frame.y + frame.height);
  usleep(100'000);
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  auto chosen = waitForCall("doselectmenuitem");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Open");
  // The click opened the menu instead of sending the click action.
  for (const auto& event : applet->events) EXPECT_NE(event.value("handler", ""), "doclickmenubaritem");

  ASSERT_TRUE(waitForMenuWindow(false));
  clickIcon(icon, 1);
  ASSERT_TRUE(waitForMenuWindow(true));
  usleep(100'000);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(applet->waitForEvent([](const json& e) {
    return e["event"] == "call" && e["handler"] == "domenudidclose";
  }));
  EXPECT_TRUE(waitForMenuWindow(false));
  EXPECT_TRUE(openMenu().is_null());
}

// The screen edge the tray is at.
class XEmbedTrayEdges : public XEmbedTrayProcess, public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    trayEdge = GetParam();
    XEmbedTrayProcess::SetUp();
  }
};

// The menu opens beside the panel the way the panel's own menus do: below a tray at the top of
// the screen, above one at the bottom, its edge against the icon's. A choice is told alone.
TEST_P(XEmbedTrayEdges, TheMenuOpensAgainstTheIconOnTheSideAwayFromTheScreenEdge) {
  apply({{"menubaritemtitle", "Clock"}, {"menuitemlist", {"Open", "Close"}}});
  const Window icon = waitForDockedIcon();
  ASSERT_TRUE(icon);
  // The tray places the icon once docked; the frame settles with it.
  usleep(300'000);
  const XRectangle frame = frameOf(icon);
  clickIcon(icon, 1);
  ASSERT_TRUE(waitForMenuWindow(true));
  usleep(100'000);
  const auto menu = quillet::testing::popUpWindowFrame(d());
  ASSERT_TRUE(menu);
  EXPECT_GE(menu->x, frame.x - 4);
  EXPECT_LE(menu->x, frame.x + frame.width);
  if (trayEdge == "top")
    EXPECT_NEAR(menu->y, frame.y + frame.height, 4) << "below the icon";
  else
    EXPECT_NEAR(menu->y + menu->height, frame.y, 4) << "above the icon";
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("domenudidclose")));
  ASSERT_TRUE(waitForMenuWindow(false));

  clickIcon(icon, 1);
  ASSERT_TRUE(waitForMenuWindow(true));
  usleep(100'000);
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("doselectmenuitem")));
  applet->request({{"op", "state"}});
  const auto closings = std::count_if(applet->events.begin(), applet->events.end(),
                                      [](const json& e) { return e["event"] == "call" && e["handler"] == "domenudidclose"; });
  EXPECT_EQ(closings, 1) << "for the Escape, none for the choice";
  EXPECT_EQ(applet->standardError().find("no trigger event"), std::string::npos) << applet->standardError();
}

INSTANTIATE_TEST_SUITE_P(Trays, XEmbedTrayEdges, ::testing::Values("top", "bottom"));

TEST_F(XEmbedTrayProcess, AWatcherThatStartsLaterTakesTheItemOverFromTheTray) {
  apply({{"menubaritemtitle", "Clock"}});
  ASSERT_TRUE(waitForDockedIcon());
  EXPECT_TRUE(toldPlace("tray"));
  TestPanel panel(bus->address());
  ASSERT_TRUE(panel.connected());
  iterateMainLoopUntil([&] { return !panel.registrations().empty(); });
  EXPECT_FALSE(panel.registrations().empty());
  for (int attempt = 0; attempt < 300 && iconWindow(); ++attempt) usleep(10'000);
  EXPECT_FALSE(iconWindow()) << "the icon stayed in the tray";
  EXPECT_TRUE(toldPlace("watcher"));
}

TEST_F(XEmbedTrayProcess, ATrayThatEndsLeavesNoIconOnTheDesktopAndOneThatStartsGetsTheIcon) {
  apply({{"menubaritemtitle", "Clock"}});
  ASSERT_TRUE(waitForDockedIcon());
  EXPECT_TRUE(toldPlace("tray"));
  tray->stop();
  // The tray hands its icons back to the root window; the applet takes its own down.
  for (int attempt = 0; attempt < 300 && iconWindow(); ++attempt) usleep(10'000);
  EXPECT_FALSE(iconWindow()) << "the icon was left on the desktop";
  EXPECT_TRUE(toldPlace("nowhere"));
  startTray();
  EXPECT_TRUE(waitForDockedIcon()) << "the icon did not dock into the new tray";
  EXPECT_TRUE(toldPlace("tray"));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop

