/*
 * Runs whole applets as processes of their own and talks to them in JSON requests, each with an
 * "op" such as "call", "state", "choose" or "click". Settings go in through the handler doReturn,
 * what the applet shows is read from its state, and the script's handler calls arrive as events.
 * Because events can arrive later than the answer to a request, the tests note how many there are,
 * act, wait for a handler to return and then read the calls from that point on. The last test uses
 * the MenuDemo example; the others use Menus.app.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/loop/MainLoop.h"
#include "menubar/MenubarFixtures.h"
#include "support/AppletProcess.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::kMenubarFixtures;

namespace {

// A snapshot taken by a request of its own. It does not follow later changes, so tests ask again
// after each step.
json state(AppletProcess& p) { return p.request({{"op", "state"}})["state"]; }

// The record is the handler's single argument. The answer is handed back so that a test can check
// its "ok".
json apply(AppletProcess& p, json record) {
  return p.request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
}

// The handler calls after the first `from` events, each as its name and, for menu choices, the
// title and tag.
std::vector<std::string> calls(const AppletProcess& p, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < p.events.size(); ++i) {
    const auto& e = p.events[i];
    // Calls of doreturn come from apply itself and would clutter the lists. Events name handlers
    // in small letters, though apply sends "doReturn".
    if (e["event"] != "call" || e["handler"] == "doreturn") continue;
    std::string call = e["handler"];
    if (call == "doselectmenuitem")
      call += "(" + e["args"][0].get<std::string>() + "," + std::to_string(e["args"][1].get<int>()) + ")";
    out.push_back(call);
  }
  return out;
}

// Titles of a menu in `state`, with "-" for separators and the marks that differ from a plain item.
std::string titles(const json& menu) {
  std::string out;
  for (const auto& item : menu["items"]) {
    if (!out.empty()) out += " | ";
    if (item.contains("separator")) {
      out += "-";
      continue;
    }
    out += item["title"].get<std::string>();
    if (item["tag"] != 0) out += " #" + std::to_string(item["tag"].get<int>());
    if (item["state"] != "off") out += " " + item["state"].get<std::string>();
    if (!item["enabled"].get<bool>()) out += " disabled";
    // Sizes are written as whole hundredths so that no decimals have to match: 10.67 wide becomes
    // 1067, with 0.5 added to round.
    if (item.contains("image"))
      out += " " + std::to_string(int(item["image"]["width"].get<double>() * 100 + 0.5)) + "x" +
             std::to_string(int(item["image"]["height"].get<double>() * 100 + 0.5));
    if (item.contains("submenu")) out += " {" + titles(item["submenu"]) + "}";
  }
  return out;
}

// For menus that may open only after the request that asked for them is answered. If none shows
// within ten seconds the result is null, which the callers' is_object check reports.
json openMenuWhenShown(AppletProcess& p) {
  const double deadline = quillet::monotonicSeconds() + 10;
  json open;
  // The loop needs no pause in its body, since each turn waits for the applet's answer.
  while ((open = state(p)["openMenu"]).is_null() && quillet::monotonicSeconds() < deadline) {
  }
  return open;
}

// Begins with a bar so that it can be appended to the titles of a list. The applet's name is part
// of the login item, so this text fits Menus.app only.
const std::string kAutomatic = " | - | Launch Menus on Login | - | MADE BY Quillet 1.2.2 disabled | - | Quit";

}  // namespace

TEST(MenuProcess, TheStatusItemMenuWithItsAutomaticItems) {
  AppletProcess p("Menus.app");
  // Setting names are found whatever their case: the other records here write this key in small
  // letters.
  apply(p, {{"MenuItemList", {"Open", "---tag 3", "---state on", "---separatorItem", "Prefs", "---disable"}}});
  json item = state(p)["statusItem"];
  ASSERT_TRUE(item.is_object());
  // The same value that the text "variable" gives; it applies because the record sets no length.
  EXPECT_EQ(item["length"], -1);
  EXPECT_EQ(titles(item["menu"]), "Open #3 on | - | Prefs disabled" + kAutomatic);

  // Taken before the choice, so that calls from the setup above are left out of the comparison.
  const size_t before = p.events.size();
  // The path is a list of titles from the top of the menu down to the item. The status item's menu
  // need not be opened first.
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Open"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(calls(p, before), (std::vector<std::string>{"doselectmenuitem(Open,3)"}));
  EXPECT_TRUE(state(p)["openMenu"].is_null());
  // The selection handler got its two arguments and the two records.
  for (const auto& e : p.events) {
    if (e["event"] == "call" && e["handler"] == "doselectmenuitem") {
      EXPECT_EQ(e["args"].size(), 4u);
    }
  }

  // In order: a disabled item, a title not in the menu, an empty path, a path that is not a list,
  // a close with no menu open, and an unknown button. Each must be answered with an error and
  // leave the applet running.
  for (const json& bad : {json{{"op", "choose"}, {"path", {"Prefs"}}}, json{{"op", "choose"}, {"path", {"Nope"}}},
                          json{{"op", "choose"}, {"path", json::array()}}, json{{"op", "choose"}, {"path", "Open"}},
                          json{{"op", "close"}}, json{{"op", "click"}, {"button", "middle"}}}) {
    auto answer = p.request(bad);
    EXPECT_FALSE(answer["ok"]) << bad.dump();
    EXPECT_TRUE(answer.contains("error")) << bad.dump();
  }
  EXPECT_TRUE(state(p)["openMenu"].is_null());

  // The automatic Quit item runs the orderly quit.
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Quit"}}})["ok"]);
  // Waits for the process to end by itself; an exit code of 0 tells an orderly quit from a crash.
  ASSERT_EQ(p.waitForExit(), 0);
  EXPECT_EQ(p.events.back()["event"], "quit");
}

TEST(MenuProcess, SubmenusTitlesAndImageLimits) {
  AppletProcess p("Menus.app");
  const std::string png = kMenubarFixtures + "red-32x24.png";
  // With the three automatic items off, the titles below show the list alone. The "---end submenu"
  // lines that close nothing, before the first item and after the submenu, must have no effect.
  apply(p, {{"autoaddquitmenuitem", 0},
            {"autoaddversionmenuitem", 0},
            {"autoaddlaunchonloginmenuitem", 0},
            {"menuitemlist",
             {"---end submenu", "Colours", "---submenu", "Red", "Green", "---end submenu", "---end submenu", "Shapes",
              "---title ---tag 3", "---imageMaxWidth 16", "Small", "---image " + png, "---imageMaxHeight 8", "Smaller",
              "---image " + png}}});
  // The 32x24 image is 16x12 under the width limit and 10.67x8 once the height limit of 8 joins
  // it.
  EXPECT_EQ(titles(state(p)["statusItem"]["menu"]),
            "Colours {Red | Green} | Shapes | ---tag 3 | Small 1600x1200 | Smaller 1067x800");
  const size_t before = p.events.size();
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Colours", "Red"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(calls(p, before), (std::vector<std::string>{"doselectmenuitem(Red,0)"}));
  EXPECT_FALSE(p.request({{"op", "choose"}, {"path", {"Colours"}}})["ok"]);  // a submenu only opens
}

TEST(MenuProcess, TheCacheKeepsFourMenusAndTellsSimilarListsApart) {
  AppletProcess p("Menus.app");
  // Applies a list and returns the status item's menu. A call for a list already in the cache is a
  // hit and moves it to the front, so the order of the calls below is part of the test.
  auto menuOf = [&](json list) {
    apply(p, {{"menuitemlist", std::move(list)}});
    return state(p)["statusItem"]["menu"];
  };
  EXPECT_EQ(titles(menuOf({"ab", "c"})), "ab | c" + kAutomatic);
  EXPECT_EQ(titles(menuOf({"a", "bc"})), "a | bc" + kAutomatic);

  // The login item's check mark is set when a menu is built, so a menu from the cache keeps the
  // mark it was built with while a rebuilt one shows the current state.
  menuOf({"A"});
  // B is applied last, so the choice below falls on B's menu and toggles the mark there. The menu
  // built for A keeps its own.
  menuOf({"B"});
  ASSERT_TRUE(p.request({{"op", "choose"}, {"path", {"Launch Menus on Login"}}})["ok"]);
  // Index 2 is the login item: the list's one title and a separator come first.
  EXPECT_EQ(menuOf({"B"})["items"][2]["state"], "on");
  EXPECT_EQ(menuOf({"A"})["items"][2]["state"], "off");  // cached: [A, B, (a, bc), (ab, c)]
  menuOf({"B"});
  menuOf({"C"});
  menuOf({"D"});  // [D, C, B, A]
  // A hit: it moves A from the last place to the front, which leaves B as the next to go.
  EXPECT_EQ(menuOf({"A"})["items"][2]["state"], "off");
  menuOf({"E"});  // [E, A, D, C]: B, the least recently used, is dropped
  EXPECT_EQ(menuOf({"A"})["items"][2]["state"], "off");
  EXPECT_EQ(menuOf({"B"})["items"][2]["state"], "on");
  // The entry goes to a config folder beside the bundle, not to the user's own.
  const std::string entry = p.bundlePath() + "/../config/autostart/test.quillet.menus.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));
}

TEST(MenuProcess, ClicksOnTheStatusItem) {
  AppletProcess p("Menus.app");
  EXPECT_FALSE(p.request({{"op", "click"}})["ok"]);  // no status item yet
  apply(p, {{"menubaritemtitle", "Clock"}, {"menubaritemtooltip", "Time"}, {"menubaritemlength", "square"}});
  json item = state(p)["statusItem"];
  EXPECT_EQ(item["title"], "Clock");
  EXPECT_EQ(item["tooltip"], "Time");
  EXPECT_EQ(item["length"], -2);

  size_t before = p.events.size();
  // With no menu attached the three kinds of click go to three handlers. A double click calls its
  // own handler only, without a single click before it.
  for (const char* button : {"left", "double", "right"}) p.request({{"op", "click"}, {"button", button}});
  // Waits for the handler of the last click; the two before it have been called by then.
  ASSERT_TRUE(p.waitForReturn("dorightclickmenubaritem"));
  EXPECT_EQ(calls(p, before),
            (std::vector<std::string>{"doclickmenubaritem", "dodoubleclickmenubaritem", "dorightclickmenubaritem"}));

  // From here on the item has a menu, which takes over the left click. The right click still goes
  // to the script.
  apply(p, {{"menuitemlist", {"Open"}}});
  before = p.events.size();
  p.request({{"op", "click"}, {"button", "right"}});
  ASSERT_TRUE(p.waitForReturn("dorightclickmenubaritem"));
  EXPECT_TRUE(state(p)["openMenu"].is_null());
  p.request({{"op", "click"}, {"button", "left"}});
  json open = state(p)["openMenu"];
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["type"], "Menu");
  // The menu belongs to the status item, so it carries no position of its own.
  EXPECT_FALSE(open.contains("x"));
  EXPECT_TRUE(p.request({{"op", "close"}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("domenudidclose"));
  // The left click that opened the menu must not show up as doclickmenubaritem.
  EXPECT_EQ(calls(p, before), (std::vector<std::string>{"dorightclickmenubaritem", "domenudidclose"}));

  apply(p, {{"removemenubaritem", 1}});
  EXPECT_TRUE(state(p)["statusItem"].is_null());
}

TEST(MenuProcess, PopUpAndContextMenus) {
  AppletProcess p("Menus.app");
  // Quit is limited to context menus, so it is absent from the pop-up menu here and present in the
  // context menu further down.
  apply(p, {{"popupmenuitemlist", {"One", "Two"}}, {"autoaddquitmenuitemmenutype", {"ContextMenu"}}});
  json open = state(p)["openMenu"];
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["type"], "PopupMenu");
  EXPECT_EQ(titles(open["menu"]), "One | Two | - | Launch Menus on Login | - | MADE BY Quillet 1.2.2 disabled");
  // No other key asked for a status item: the pop-up list created it.
  EXPECT_TRUE(state(p)["statusItem"].is_object());
  EXPECT_TRUE(p.request({{"op", "close"}})["ok"]);

  apply(p, {{"contextmenuitemlist", {"---contextMenuPositionX center", "---contextMenuPositionY center", "Cut", "---tag 2"}}});
  // Polled, as the context menu may open after the settings have been answered.
  open = openMenuWhenShown(p);
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["type"], "ContextMenu");
  EXPECT_EQ(open["x"], 576);
  EXPECT_EQ(open["y"], 450);
  // The position lines leave no items behind.
  EXPECT_EQ(titles(open["menu"]), "Cut #2" + kAutomatic);
  const size_t before = p.events.size();
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Cut"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(calls(p, before), (std::vector<std::string>{"doselectmenuitem(Cut,2)"}));

  // Numbers are offsets from the screen under the pointer.
  p.request({{"op", "set"},
             {"screens", {{{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}, {"visibleX", 0}, {"visibleY", 24},
                           {"visibleWidth", 1440}, {"visibleHeight", 876}},
                          {{"x", 1440}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"visibleX", 1440},
                           {"visibleY", 0}, {"visibleWidth", 1920}, {"visibleHeight", 1080}}}},
             {"pointer", {2000, 500}}});
  apply(p, {{"contextmenuitemlist", {"---contextMenuPositionX 100", "---contextMenuPositionY bottom", "Paste"}}});
  open = openMenuWhenShown(p);
  // The pointer at x 2000 is on the second screen, which starts at 1440, and 1440 + 100 = 1540.
  // The y below is also taken from that screen: 1064 lies beyond the first one's height of 900.
  EXPECT_EQ(open["x"], 1540);
  EXPECT_EQ(open["y"], 1064);
}

TEST(MenuProcess, StatusItemImagesAndStyledTitles) {
  AppletProcess p("Menus.app");
  apply(p, {{"menubaritemimage", kMenubarFixtures + "blue-64x32.png"},
            {"menubaritemhtmltitle", "<b>Bold</b> <font color=red>red</font>"}});
  json item = state(p)["statusItem"];
  // The 64x32 image is brought down to a height of 24, and the width follows: 64 * 24 / 32 = 48.
  EXPECT_EQ(item["image"], (json{{"width", 48.0}, {"height", 24.0}}));
  EXPECT_EQ(item["title"], "Bold red");
  // The runs are "Bold", the space between the words, and "red", so the colour is found at index
  // 2.
  ASSERT_EQ(item["styled"].size(), 3u);
  EXPECT_EQ(item["styled"][0]["text"], "Bold");
  EXPECT_EQ(item["styled"][0]["bold"], true);
  EXPECT_EQ(item["styled"][2]["color"], "#ff0000");
  // An empty text takes the image away, where a path that cannot be read would leave the old one.
  apply(p, {{"menubaritemimage", ""}});
  EXPECT_FALSE(state(p)["statusItem"].contains("image"));
}

TEST(MenuProcess, BadInputNeitherCrashesNorStopsTheApplet) {
  AppletProcess p("Menus.app");
  const std::string folder = quillet::testing::makeTemporaryFolder();
  const std::string huge = folder + "/huge.png";
  { std::ofstream(huge) << ""; }
  // Gives the empty file a size of 1 GiB without writing that much data.
  std::filesystem::resize_file(huge, uint64_t(1) << 30);

  // Far over the limit on entries, so this list is refused and the menu before it stays.
  json large = json::array();
  for (int i = 0; i < 100000; ++i) large.push_back("Item " + std::to_string(i));
  json deep = json::array();
  // Two entries per level make 10000, exactly the largest number accepted. The list is therefore
  // built and tests nesting rather than refusal.
  for (int i = 0; i < 5000; ++i) {
    deep.push_back("Level " + std::to_string(i));
    deep.push_back("---submenu");
  }
  const json records[] = {
      {{"menuitemlist", {"A", 7, 2.5, json::array({"x"}), json::object(), nullptr, true, json{{"$", "missing"}}, "B"}}},
      {{"menuitemlist", large}},
      {{"menuitemlist", deep}},
      {{"menuitemlist", {"A", "---image " + kMenubarFixtures, "B", "---image " + huge, "C", "---image " + kMenubarFixtures + "not-an-image.png",
                         "D", "---icon No Such Application", "E", "---html <b><i>unclosed <font color=", "F",
                         "---html </b></i>&bogus; <<<>>>"}}},
      {{"menubaritemimage", kMenubarFixtures}, {"menubaritemalternateimage", huge}, {"menubaritemtitle", json::array({1})}},
      {{"menuitemlist", "not a list"}, {"popupmenuitemlist", 3}, {"contextmenuitemlist", json::object()},
       {"sendactionon", 5}, {"menubaritelength", json::array()}},
  };
  // Asking for the state after each record shows that the applet still answers, not just that it
  // took the record.
  for (const auto& record : records) {
    EXPECT_TRUE(apply(p, record)["ok"]);
    EXPECT_TRUE(state(p).is_object());
  }
  json menu = state(p)["statusItem"]["menu"];
  // This is the menu of the fourth record. The two after it have no valid menu list, so they leave
  // it alone. Images and icons that could not be loaded leave their items plain, and broken HTML
  // does not change the titles.
  EXPECT_EQ(titles(menu), "A | B | C | D | E | F" + kAutomatic);
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"F"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  std::filesystem::remove_all(folder);
}

TEST(MenuProcess, TheMenuDemoExample) {
  AppletProcess p("MenuDemo.app", nullptr, true);
  // The example sets up its own status item from its script, so the state is read only once dorun
  // has returned.
  ASSERT_TRUE(p.waitForReturn("dorun"));
  json item = state(p)["statusItem"];
  EXPECT_EQ(item["title"], "Menus");
  // The login item carries this applet's name, so kAutomatic cannot be used here.
  EXPECT_EQ(titles(item["menu"]),
            "Say Hello #1 | Colours {Red #11 | Green #12 on | Blue #13} | - | Show Context Menu #2 | Styled | Not Available disabled" +
                std::string(" | - | Launch MenuDemo on Login | - | MADE BY Quillet 1.2.2 disabled | - | Quit"));
  // Separators take up an index too, which puts "Styled" at 4.
  EXPECT_EQ(item["menu"]["items"][4]["styled"][0]["bold"], true);

  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Colours", "Blue"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  // The script answers the choice by making the colour the status item's title.
  EXPECT_EQ(state(p)["statusItem"]["title"], "Blue");

  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Show Context Menu"}}})["ok"]);
  json open = openMenuWhenShown(p);
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["type"], "ContextMenu");
  EXPECT_EQ(open["x"], 576);
  EXPECT_EQ(open["y"], 450);
  // This menu comes without automatic items.
  EXPECT_EQ(titles(open["menu"]), "Copy #21 | Paste #22");
  EXPECT_TRUE(p.request({{"op", "close"}})["ok"]);

  // The script answers a right click with a pop-up menu. It is already open when the click has
  // been answered, so no polling is needed.
  p.request({{"op", "click"}, {"button", "right"}});
  open = state(p)["openMenu"];
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["type"], "PopupMenu");
  EXPECT_EQ(titles(open["menu"]), "Pop-up One | Pop-up Two");
}
