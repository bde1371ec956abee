// The quillet executable on the linux backend, end to end: an X server and a session bus of the
// test's own, a test panel that shows the status item, and XTest and RandR playing the user.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <limits>

#include "support/AppletProcess.h"
#include "support/PrivateXServer.h"
#include "support/ScopedEnv.h"
#include "support/TestPanel.h"

namespace quillet::platform::linux_desktop {
namespace {

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::iterateMainLoopFor;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::TestPanel;

class LinuxDesktopProcess : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    panel = std::make_unique<TestPanel>(bus->address());
    ASSERT_TRUE(panel->connected());
    applet = std::make_unique<AppletProcess>(quillet::testing::AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
  }

  json apply(json record) {
    return applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
  }
  std::optional<json> waitForCall(const std::string& handler) {
    return applet->waitForEvent([&](const json& e) { return e["event"] == "call" && e["handler"] == handler; });
  }
  // The item the applet registered with the panel.
  std::string registeredItem() {
    iterateMainLoopUntil([&] { return !panel->registrations().empty(); });
    return panel->registrations().empty() ? std::string() : panel->registrations().back();
  }

  bool menuWindowShown() { return quillet::testing::popUpWindowShown(d()); }

  std::unique_ptr<TestPanel> panel;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(LinuxDesktopProcess, ThePanelShowsTheItemAndItsMenuAndReportsChoicesAndClicks) {
  apply({{"menubaritemtitle", "Clock"}, {"menuitemlist", {"Open", "Close"}}});
  const std::string item = registeredItem();
  ASSERT_TRUE(item.starts_with("org.kde.StatusNotifierItem-")) << item;
  auto title = panel->property(item, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Clock");
  auto id = panel->property(item, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "test.quillet.menus");

  auto layout = panel->call(item, quillet::testing::kMenuPath, quillet::testing::kMenuInterface, "GetLayout",
                            g_variant_new("(iias)", 0, -1, nullptr));
  ASSERT_TRUE(layout->reply) << layout->error;
  g_autofree gchar* printed = g_variant_print(layout->reply.get(), FALSE);
  EXPECT_NE(std::string(printed).find("'Open'"), std::string::npos) << printed;

  // Ids go depth first from the root's 0: "Open" is 1.
  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  ASSERT_TRUE(panel->menuEvent(item, 1, "clicked"));
  auto chosen = waitForCall("doselectmenuitem");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Open");

  ASSERT_TRUE(panel->itemCall(item, "ContextMenu"));
  EXPECT_TRUE(waitForCall("dorightclickmenubaritem"));
}

// lxqt-panel sends "closed" and "clicked" in the same millisecond when the user chooses: the
// script hears of the choice alone, and of a closing only when no choice follows it.
TEST_F(LinuxDesktopProcess, AChoiceThePanelSendsAfterItsClosingIsTheOnlyEvent) {
  apply({{"menubaritemtitle", "Files"}, {"menuitemlist", {"Open", "Close"}}});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  const auto event = &TestPanel::menuEventArguments;
  auto closings = [&] {
    return std::count_if(applet->events.begin(), applet->events.end(),
                         [](const json& e) { return e["event"] == "call" && e["handler"] == "domenudidclose"; });
  };
  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  const auto closed = panel->send(item, quillet::testing::kMenuPath, quillet::testing::kMenuInterface, "Event", event(0, "closed"));
  const auto clicked = panel->send(item, quillet::testing::kMenuPath, quillet::testing::kMenuInterface, "Event", event(2, "clicked"));
  ASSERT_TRUE(iterateMainLoopUntil([&] { return closed->done && clicked->done; }));
  const auto chosen = waitForCall("doselectmenuitem");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Close");
  EXPECT_FALSE(applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "domenudidclose"; }, 0.6));

  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  ASSERT_TRUE(panel->menuEvent(item, 0, "closed"));
  EXPECT_TRUE(waitForCall("domenudidclose"));
  applet->request({{"op", "state"}});
  EXPECT_EQ(closings(), 1);
}

// Some panels say when they open the item's menu but not when Escape or a click elsewhere
// closes it; the menu has closed when the pop-up the panel mapped for it goes.
TEST_F(LinuxDesktopProcess, APanelsMenuClosesWhenItsPopUpGoes) {
  apply({{"menubaritemtitle", "Files"}, {"menuitemlist", {"Open"}}});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window popUp = XCreateWindow(d(), DefaultRootWindow(d()), 0, 30, 120, 80, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
  const Window subMenu = XCreateWindow(d(), DefaultRootWindow(d()), 120, 30, 120, 80, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  XMapWindow(d(), popUp);
  XMapWindow(d(), subMenu);
  XSync(d(), False);
  auto state = applet->request({{"op", "state"}});
  EXPECT_FALSE(state["state"]["openMenu"].is_null());

  // A submenu going is not the menu going.
  XUnmapWindow(d(), subMenu);
  XSync(d(), False);
  EXPECT_FALSE(applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "domenudidclose"; }, 0.5));
  XUnmapWindow(d(), popUp);
  XSync(d(), False);
  EXPECT_TRUE(waitForCall("domenudidclose"));
  state = applet->request({{"op", "state"}});
  EXPECT_TRUE(state["state"]["openMenu"].is_null());
  XDestroyWindow(d(), popUp);
  XDestroyWindow(d(), subMenu);
  XSync(d(), False);

  // xfce4-panel's tray announces the menu when the item appears, to build it, and shows nothing:
  // a menu no pop-up shows goes unannounced within seconds, and no closing is told.
  const size_t before = applet->events.size();
  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  EXPECT_FALSE(applet->request({{"op", "state"}})["state"]["openMenu"].is_null());
  bool gone = false;
  for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
    usleep(50'000);
    gone = applet->request({{"op", "state"}})["state"]["openMenu"].is_null();
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(std::none_of(applet->events.begin() + before, applet->events.end(), [](const json& e) {
    return e["event"] == "call" && e["handler"] == "domenudidclose";
  }));
}

// The status item's menu as libdbusmenu-glib's client shows it (the library panels build on):
// "label[ on| mixed][ disabled]" of the script's own items, up to the first separator.
std::string clientView(DbusmenuClient* client) {
  std::string text;
  DbusmenuMenuitem* root = dbusmenu_client_get_root(client);
  if (!root) return text;
  for (GList* child = dbusmenu_menuitem_get_children(root); child; child = child->next) {
    auto* item = DBUSMENU_MENUITEM(child->data);
    if (g_strcmp0(dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE), "separator") == 0) break;
    if (!text.empty()) text += ", ";
    const gchar* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
    text += label ? label : "";
    if (dbusmenu_menuitem_property_exist(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE)) {
      const int state = dbusmenu_menuitem_property_get_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
      text += state == 1 ? " on" : state == -1 ? " mixed" : "";
    }
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) text += " disabled";
  }
  return text;
}

DbusmenuMenuitem* clientItem(DbusmenuClient* client, std::string_view labelStart) {
  DbusmenuMenuitem* root = dbusmenu_client_get_root(client);
  for (GList* child = root ? dbusmenu_menuitem_get_children(root) : nullptr; child; child = child->next) {
    const gchar* label = dbusmenu_menuitem_property_get(DBUSMENU_MENUITEM(child->data), DBUSMENU_MENUITEM_PROP_LABEL);
    if (label && std::string_view(label).starts_with(labelStart)) return DBUSMENU_MENUITEM(child->data);
  }
  return nullptr;
}

struct ClientStep {
  const char* name;
  std::vector<std::string> list;  // the script's menu item list
  std::string view;               // what the client shows then
  std::string clicked;            // the item clicked, which the script must be told of
};

TEST_F(LinuxDesktopProcess, AMenuClientSeesEveryChangeAndChoosesWhatItShows) {
  const ClientStep steps[] = {
      {"first", {"alpha.txt", "beta.txt", "gamma.txt"}, "alpha.txt, beta.txt, gamma.txt", "beta.txt"},
      {"newest first", {"beta.txt", "gamma.txt", "delta.txt"}, "beta.txt, gamma.txt, delta.txt", "gamma.txt"},
      {"check mark and disabled",
       {"beta.txt", "---state on", "gamma.txt", "---disable", "delta.txt", "---state mixed"},
       "beta.txt on, gamma.txt disabled, delta.txt mixed", "beta.txt"},
      {"marks cleared", {"beta.txt", "gamma.txt", "delta.txt"}, "beta.txt, gamma.txt, delta.txt", "delta.txt"},
      {"replaced", {"Only"}, "Only", "Only"},
  };
  apply({{"menubaritemtitle", "Files"}, {"menuitemlist", steps[0].list}});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  // The client library takes the session bus: ours, for this test only, and not the end of the
  // test process when the bus goes.
  GDBusConnection* sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(sessionBus);
  g_dbus_connection_set_exit_on_close(sessionBus, FALSE);
  DbusmenuClient* client = dbusmenu_client_new(item.c_str(), quillet::testing::kMenuPath);

  for (const ClientStep& step : steps) {
    SCOPED_TRACE(step.name);
    apply({{"menuitemlist", step.list}});
    EXPECT_TRUE(iterateMainLoopUntil([&] { return clientView(client) == step.view; })) << clientView(client);
    DbusmenuMenuitem* clicked = clientItem(client, step.clicked);
    ASSERT_TRUE(clicked);
    dbusmenu_menuitem_handle_event(clicked, DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0), 0);
    // The library sends its events from the loop.
    iterateMainLoopFor(0.3);
    const auto chosen = waitForCall("doselectmenuitem");
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["args"][0], step.clicked);
  }

  // The login entry ticks itself when chosen; the client shows the check mark.
  DbusmenuMenuitem* login = clientItem(client, "Launch ");
  ASSERT_TRUE(login);
  dbusmenu_menuitem_handle_event(login, DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0), 0);
  iterateMainLoopFor(0.3);
  EXPECT_TRUE(iterateMainLoopUntil([&] {
    DbusmenuMenuitem* shown = clientItem(client, "Launch ");
    return shown && dbusmenu_menuitem_property_get_int(shown, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE) == 1;
  }));

  g_object_unref(client);
  g_dbus_connection_close_sync(sessionBus, nullptr, nullptr);
  g_object_unref(sessionBus);
}

// Panels that leave the menu to the item (it has a right-click handler) say where it was clicked;
// the menu opens against the panel there, below one at the top and above one at the bottom.
TEST_F(LinuxDesktopProcess, TheItemsOwnMenuOpensBesideThePanelWhereItWasClicked) {
  apply({{"menubaritemtitle", "Files"}, {"menuitemlist", {"Open", "Close"}}});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  const int screenHeight = DisplayHeight(d(), DefaultScreen(d()));
  // mate-panel gives a point of its own widget, not of the screen: the pointer, which has just
  // clicked the item, tells where it is when it is on a panel.
  const struct {
    const char* name;
    int panelY;
    int pointerX, pointerY;  // where the pointer is
    int givenX, givenY;      // the point the panel gives
    int menuX;
    bool below;
  } cases[] = {
      {"panel at the top, pointer away", 0, 600, 400, 100, 14, 100, true},
      {"panel at the bottom, a point of the panel's widget", screenHeight - 28, 300, screenHeight - 14, 1, 5, 300, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Window strip = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, row.panelY, 640, 28, 0, 0, 0);
    XMapWindow(d(), strip);
    XWarpPointer(d(), None, DefaultRootWindow(d()), 0, 0, 0, 0, row.pointerX, row.pointerY);
    XSync(d(), False);
    ASSERT_TRUE(panel->call(item, quillet::testing::kItemPath, quillet::testing::kItemInterface, "Activate",
                            g_variant_new("(ii)", row.givenX, row.givenY))
                    ->reply);
    std::optional<quillet::testing::WindowFrame> menu;
    for (int attempt = 0; attempt < 200 && !(menu = quillet::testing::popUpWindowFrame(d())); ++attempt) usleep(20'000);
    ASSERT_TRUE(menu);
    EXPECT_NEAR(menu->x, row.menuX, 4);
    if (row.below)
      EXPECT_NEAR(menu->y, row.panelY + 28, 4);
    else
      EXPECT_NEAR(menu->y + menu->height, row.panelY, 4);
    EXPECT_TRUE(applet->request({{"op", "close"}})["ok"]);
    for (int attempt = 0; attempt < 200 && menuWindowShown(); ++attempt) usleep(20'000);
    XDestroyWindow(d(), strip);
    XSync(d(), False);
  }
  EXPECT_EQ(applet->standardError().find("no trigger event"), std::string::npos);
}

// A Wayland session gives no place for a menu at the item: the panel is told the item is its menu
// and shows it; nothing of the runtime's own opens, and a pop-up menu is refused with a log line.
TEST_F(LinuxDesktopProcess, OnAWaylandSessionThePanelShowsTheMenu) {
  quillet::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-quillet-test");
  applet = std::make_unique<AppletProcess>(quillet::testing::AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
  apply({{"menubaritemtitle", "Files"}, {"menuitemlist", {"Open", "Close"}}});
  const std::string item = registeredItem();
  ASSERT_FALSE(item.empty());
  auto itemIsMenu = panel->property(item, "ItemIsMenu");
  ASSERT_TRUE(itemIsMenu);
  EXPECT_TRUE(g_variant_get_boolean(itemIsMenu.get()));
  ASSERT_TRUE(panel->itemCall(item, "Activate"));
  apply({{"popupmenuitemlist", {"Now"}}});
  EXPECT_TRUE(applet->waitForEvent([](const json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("cannot be popped up") != std::string::npos;
  }));
  EXPECT_FALSE(menuWindowShown());
  EXPECT_TRUE(applet->request({{"op", "state"}})["state"]["openMenu"].is_null());
}

TEST_F(LinuxDesktopProcess, AHotKeyPressedOnTheServerRunsItsHandler) {
  apply({{"hotkeylist", json::array({{{"name", "A"}, {"keychar", "F12"}, {"modifierkeylist", {"command"}}}})}});
  key(XK_Super_L, true);
  tap(XK_F12);
  key(XK_Super_L, false);
  XSync(d(), False);
  EXPECT_TRUE(waitForCall("dohotkeya"));
}

// The driver presses registered hot keys on every backend; only the made-up desktop facts of
// `set` belong to the headless backend.
TEST_F(LinuxDesktopProcess, TheDriverPressesAHotKeyButSetsNothing) {
  apply({{"hotkeylist", json::array({{{"name", "A"}, {"keychar", "F12"}, {"modifierkeylist", {"command"}}}})}});
  const json pressed = applet->request({{"op", "hotkey"}, {"keycode", 111}, {"modifiers", {"command"}}});
  EXPECT_EQ(pressed["ok"], true);
  EXPECT_EQ(pressed["fired"], 1);
  EXPECT_TRUE(waitForCall("dohotkeya"));
  EXPECT_EQ(applet->request({{"op", "hotkey"}, {"keycode", 111}})["fired"], 0);
  EXPECT_EQ(applet->request({{"op", "set"}, {"pointer", {1, 2}}})["ok"], false);
}

TEST_F(LinuxDesktopProcess, AContextMenuGoesOnScreenAndTheKeyboardChoosesFromIt) {
  apply({{"contextmenuitemlist", {"First", "Second"}}});
  const auto open = [&] { return applet->request({{"op", "state"}})["state"]["openMenu"]; };
  for (int attempt = 0; attempt < 100 && open().is_null(); ++attempt) usleep(20'000);
  ASSERT_FALSE(open().is_null());
  // The keys go to the menu once GTK has mapped it, and with it taken the keyboard.
  for (int attempt = 0; attempt < 200 && !menuWindowShown(); ++attempt) usleep(20'000);
  ASSERT_TRUE(menuWindowShown());
  usleep(100'000);
  tap(XK_Down);
  tap(XK_Down);
  tap(XK_Return);
  XSync(d(), False);
  auto chosen = waitForCall("doselectmenuitem");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Second");
  EXPECT_TRUE(open().is_null());
}

// The process's own memory (heap and other anonymous pages), in kB; 0 when unreadable.
long anonymousMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "RssAnon:" && status >> kb) return kb;
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// Each menu GTK shows is made of widgets that must all go when it is taken down: a menu that
// stayed behind cost about 8 KB a pop-up, for as long as the applet ran.
TEST_F(LinuxDesktopProcess, MenusTakenDownLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so the process's memory grows anyway";
#endif
  apply({{"menubaritemtitle", "Pop"}});
  const auto popUpAndClose = [&] {
    // The status item's pop-up menu goes on screen at once, where the pointer is.
    apply({{"popupmenuitemlist", {"First", "Second", "Third", "---separatorItem", "Colours", "---submenu", "Red",
                                  "Green", "---end submenu"}}});
    ASSERT_FALSE(applet->request({{"op", "state"}})["state"]["openMenu"].is_null());
    ASSERT_EQ(applet->request({{"op", "close"}})["ok"], true);
  };
  // GTK's caches (themes, fonts, icons) fill during the first menus.
  for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(popUpAndClose());
  // The allocator's own bookkeeping moves by tens of kB, and now and then once by several
  // hundred; a menu left behind made every round of menus grow by more than a megabyte. So the
  // least growth of a few rounds tells.
  constexpr int kRounds = 3, kMenus = 150;
  long least = std::numeric_limits<long>::max();
  for (int round = 0; round < kRounds; ++round) {
    const long before = anonymousMemoryKb(applet->pid());
    ASSERT_GT(before, 0);
    for (int i = 0; i < kMenus; ++i) ASSERT_NO_FATAL_FAILURE(popUpAndClose());
    least = std::min(least, anonymousMemoryKb(applet->pid()) - before);
  }
  EXPECT_LT(least, 400) << "kB after each round of " << kMenus << " menus";
}

TEST_F(LinuxDesktopProcess, AScreenAddedOnTheServerAppearsInTheScreenList) {
  addMonitor("SECOND", 1280, 640);
  XSync(d(), False);
  size_t screens = 0;
  for (int attempt = 0; attempt < 50 && screens < 2; ++attempt) {
    apply(json::object());
    const auto& call = applet->events.back();
    ASSERT_EQ(call["event"], "return");
    const auto& calls = applet->events;
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if ((*it)["event"] == "call") {
        screens = (*it)["args"][1]["screenList"].size();
        break;
      }
  }
  EXPECT_EQ(screens, 2u);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
