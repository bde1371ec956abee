/*
 * Feeds script lists of titles and "---" directives to MenuBuilder inside the test process and
 * checks the menus that come out, mostly as the one-line text written by describe. There are two
 * ways in: built goes straight to menuWithArray, while menuFromMenuRawTextArray also adds the
 * automatic items and keeps recent menus in a cache. Builds within one test share that cache and
 * the builder's settings, so their order matters; a new MenuApplet per test gives a fresh builder.
 * Calls that reach the script are read back from the applet's list of calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/AppRecords.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/MenuTestSupport.h"
#include "menubar/MenubarFixtures.h"
#include "support/ScriptValues.h"
#include "support/TestPaths.h"

using namespace quillet;
using quillet::testing::describe;
using quillet::testing::MenuApplet;
using quillet::testing::kMenubarFixtures;
using quillet::testing::textList;

namespace {

// Built without automatic items and without the cache.
std::string built(MenuBuilder& builder, const ScriptList& list) {
  // The builder is also passed as the target, the object that gets performMenuAction when an item
  // is chosen.
  return describe(*builder.menuWithArray(menuLines(list), &builder, MenuAction::SelectMenu));
}

}  // namespace

TEST(MenuBuilder, DirectivesBuildItems) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  struct Case {
    ScriptList list;
    // The text describe gives. It leaves out a tag of 0 and the state off, so a plain "A" also
    // stands for an item whose directive had no effect.
    const char* menu;
  };
  // A directive changes the item before it, so directives ahead of the first item are dropped.
  // Tags read leading digits: "12abc" gives 12, "x" gives 0, and 99999999999 stops at 2147483647.
  // Words after "---" that are not known directives become titles as they stand, and "---title"
  // lets a title look like a directive. Only a title keeps what follows a line break; "---tag
  // 5\n6" gives 5. Lists, records, missing values and booleans make no item.
  const Case cases[] = {
      {textList({"Open", "---tag 3", "---state on", "---separatorItem", "Prefs", "---disable"}),
       "Open [tag=3,on] | --- | Prefs [disabled]"},
      {textList({"Colours", "---submenu", "Red", "Green", "---end submenu", "Shapes"}), "Colours {Red | Green} | Shapes"},
      {textList({"---end submenu", "A", "---end submenu", "B"}), "A | B"},
      {textList({"A", "---submenu", "B", "---submenu", "C", "---end submenu", "D", "---end submenu", "E"}), "A {B {C} | D} | E"},
      // A submenu before any item hangs from nothing: its entries are never shown.
      {textList({"---submenu", "Hidden", "---end submenu", "Shown"}), "Shown"},
      {textList({"---title ---tag 3", "---tag"}), "---tag 3 | ---tag"},
      {textList({"A", "---state on "}), "A"},
      {textList({"A", "---state off", "B", "---state 0", "C", "---state mixed", "D", "---state -1", "E", "---state true",
              "F", "---state ON"}),
       "A | B | C [mixed] | D [mixed] | E [on] | F"},
      {textList({"A", "---disabled", "B", "---submenus", "C"}), "A [disabled] | B {C}"},
      {textList({"A", "---tag 12abc", "B", "---tag x", "C", "---tag 99999999999", "D", "---tag   -7"}),
       "A [tag=12] | B | C [tag=2147483647] | D [tag=-7]"},
      {textList({"---tag 3", "---state on", "---disable", "---html <b>x</b>", "A"}), "A"},
      {textList({"A", "---html <b>Bold</b> text"}), "A [html=Bold text]"},
      {textList({"---title multi\nline", "---state on\nignored", "---tag 5\n6"}), "multi\nline [tag=5,on]"},
      {textList({"---fontSize 20", "---baseURL http://x/", "---separatorItem", "---separatorItemX", "A"}), "--- | --- | A"},
      {textList({"---foo", "----", "--- ", "---image", "---icon"}), "---foo | ---- | ---  | ---image | ---icon"},
      {textList({"A", "---image /no/such/file.png", "---icon No Such App"}), "A"},
      {{ScriptValue("A"), ScriptValue::integer(7), ScriptValue::real(2.5), ScriptValue(ScriptList{ScriptValue("x")}),
        ScriptValue(ScriptRecord{}), ScriptValue::missing(), ScriptValue(true), ScriptValue("B")},
       "A | 7 | 2.5 | B"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(built(builder, c.list), c.menu);
}

TEST(MenuBuilder, ImagesScaleToTheLimitsInForce) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  const std::string png = kMenubarFixtures + "red-32x24.png";
  // Limits hold for the image lines after them, not for the item they follow, and they carry on
  // into a submenu and out of it again.
  const ScriptList list{ScriptValue("---imageMaxWidth 16"), ScriptValue("A"), ScriptValue("---image " + png),
                        ScriptValue("---imageMaxHeight 8"), ScriptValue("B"), ScriptValue("---submenu"),
                        ScriptValue("C"), ScriptValue("---image " + png), ScriptValue("---end submenu"),
                        ScriptValue("D"), ScriptValue("---imageMaxWidth 0"), ScriptValue("---imageMaxHeight x"),
                        ScriptValue("---image " + png)};
  // The image is 32x24 and keeps its proportions. Width 16 halves it to 16x12. With height 8 added
  // the smaller factor wins, 8/24 against 16/32, which gives 10.67x8. A limit of 0 or one that is
  // not a number lifts it, so the last image has its full size.
  EXPECT_EQ(built(builder, list), "A [image=16.00x12.00] | B {C [image=10.67x8.00]} | D [image=32.00x24.00]");
}

TEST(MenuBuilder, IconsAndRelativeLinksInHtml) {
  // The icon name is looked up below XDG_DATA_HOME. The variable is set before the applet is made
  // and stays set until the menu is built, so the fixture icon is found whatever is installed on
  // the machine.
  const std::string data = kMenubarFixtures + "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  auto menu = builder.menuWithArray({"Mail", "---icon Mail", "---baseURL http://example.org/a/", "Help",
                                     "---html <a href=\"help.html\">Help</a>"},
                                    &builder, MenuAction::SelectMenu);
  ::unsetenv("XDG_DATA_HOME");
  // The directives made no items of their own. The assertion stops the test here, since the lines
  // below index both items.
  ASSERT_EQ(menu->items.size(), 2u);
  ASSERT_TRUE(menu->items[0].image);
  EXPECT_EQ(menu->items[0].image->width, 32);
  ASSERT_TRUE(menu->items[1].styledTitle);
  // The relative link is joined to the last "---baseURL" given before the HTML line.
  EXPECT_EQ(menu->items[1].styledTitle->runs.at(0).style.link, "http://example.org/a/help.html");
  EXPECT_EQ(menu->items[1].title, "Help");
}

TEST(MenuBuilder, AutomaticItemsFollowTheirSettings) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  const std::string login = "Launch Fixture on Login";
  // Three automatic items follow the list, with a separator ahead of each. The version item is
  // disabled, so it can be read but not chosen.
  const std::string tail = " | --- | " + login + " | --- | MADE BY Quillet 1.2.2 [disabled] | --- | Quit";
  EXPECT_EQ(describe(*builder.menuFromMenuRawTextArray(textList({"Open", "---tag 3", "---state on", "---separatorItem",
                                                                "Prefs", "---disable"}),
                                                         kMenuType)),
            "Open [tag=3,on] | --- | Prefs [disabled]" + tail);
  // Only directives: the login item comes first, without a separator before it.
  EXPECT_EQ(describe(*builder.menuFromMenuRawTextArray(textList({"---tag 1"}), kMenuType)),
            login + " | --- | MADE BY Quillet 1.2.2 [disabled] | --- | Quit");

  // The array names the kinds of menu that get the Quit item: here a context menu does and a
  // status item menu does not.
  builder.addQuitMenuItemMenuTypeArray = {"ContextMenu"};
  builder.isAddVersionMenuItem = false;
  // New titles are used for each step on purpose. A list seen before would come from the cache
  // with the automatic items it was built with, and the changed settings would not show.
  EXPECT_EQ(describe(*builder.menuFromMenuRawTextArray(textList({"X"}), kMenuType)), "X | --- | " + login);
  EXPECT_EQ(describe(*builder.menuFromMenuRawTextArray(textList({"Y"}), kContextMenuType)), "Y | --- | " + login + " | --- | Quit");
  // The switch wins over the array, which still names "ContextMenu". With the version item off
  // too, nothing is added to the last menu, not even a separator.
  builder.isAddQuitMenuItem = false;
  builder.addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray = {"menu"};  // names compare with case
  EXPECT_EQ(describe(*builder.menuFromMenuRawTextArray(textList({"Z"}), kContextMenuType)), "Z");
}

TEST(MenuBuilder, TheCacheTellsSimilarListsApart) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  // Joined together, both lists read "abc". The cache has to compare entry by entry to keep them
  // apart.
  auto ab_c = builder.menuFromMenuRawTextArray(textList({"ab", "c"}), kMenuType);
  auto a_bc = builder.menuFromMenuRawTextArray(textList({"a", "bc"}), kMenuType);
  // Menus are compared as pointers here and below: equal means the very same menu, not one with
  // the same items.
  EXPECT_NE(ab_c, a_bc);
  EXPECT_EQ(ab_c->items[0].title, "ab");
  EXPECT_EQ(a_bc->items[0].title, "a");
  // An empty text does make a line, so this list has two entries and must not match the list of
  // "x" alone.
  auto empty_x = builder.menuFromMenuRawTextArray(textList({"", "x"}), kMenuType);
  EXPECT_NE(builder.menuFromMenuRawTextArray(textList({"x"}), kMenuType), empty_x);
  // Entries that make no line do not count; numbers count as their text.
  EXPECT_EQ(builder.menuFromMenuRawTextArray({ScriptValue(""), ScriptValue::missing(), ScriptValue("x")}, kMenuType), empty_x);
  // The key is the text of the lines, not the script values, so the number 7 and the text "7"
  // share a menu.
  auto seven = builder.menuFromMenuRawTextArray({ScriptValue::integer(7)}, kMenuType);
  EXPECT_EQ(builder.menuFromMenuRawTextArray(textList({"7"}), kMenuType), seven);
}

TEST(MenuBuilder, TheCacheKeepsTheFourMostRecentlyUsedMenus) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  auto ab_c = builder.menuFromMenuRawTextArray(textList({"ab", "c"}), kMenuType);
  auto a_bc = builder.menuFromMenuRawTextArray(textList({"a", "bc"}), kMenuType);
  // The same list answers the same menu, its automatic items not added again; a hit moves it to
  // the front.
  const auto sizeBefore = ab_c->items.size();
  // The kind of menu is not part of the key: the list built for the status item is also a hit when
  // asked for as a context menu. The order is now (ab, c), (a, bc).
  EXPECT_EQ(builder.menuFromMenuRawTextArray(textList({"ab", "c"}), kContextMenuType), ab_c);
  EXPECT_EQ(ab_c->items.size(), sizeBefore);
  builder.menuFromMenuRawTextArray(textList({"3"}), kMenuType);
  builder.menuFromMenuRawTextArray(textList({"4"}), kMenuType);
  // Least recently used now: (a, bc). A fifth list drops it.
  builder.menuFromMenuRawTextArray(textList({"5"}), kMenuType);
  // Menus and their keys sit in two parallel arrays, so both must be cut to the same size.
  EXPECT_EQ(builder.prevMenuArray().size(), kMenuCacheSize);
  EXPECT_EQ(builder.prevMenuTextArray().size(), kMenuCacheSize);
  // Looks without building. It has to come before the list is asked for again below, which would
  // put it back in the cache.
  EXPECT_EQ(builder.findMenuFromCache(textList({"a", "bc"})), nullptr);
  EXPECT_EQ(builder.menuFromMenuRawTextArray(textList({"ab", "c"}), kMenuType), ab_c);
  // The variable a_bc still holds the dropped menu, so a rebuilt one cannot have the same address
  // by chance.
  EXPECT_NE(builder.menuFromMenuRawTextArray(textList({"a", "bc"}), kMenuType), a_bc);
  // Keys and menus stay in step.
  for (size_t i = 0; i < kMenuCacheSize; ++i)
    EXPECT_EQ(builder.prevMenuTextArray()[i][0], builder.prevMenuArray()[i]->items[0].title);
}

TEST(MenuBuilder, ContextPositionsAreResetByBuildsNotByCacheHits) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  const ScriptList positioned = textList({"---contextMenuPositionX center", "---contextMenuPositionY 50\nmore", "A"});
  builder.menuFromMenuRawTextArray(positioned, kContextMenuType);
  EXPECT_EQ(builder.contextMenuX, "center");
  // The value ends at the line break, so "50\nmore" gives "50".
  EXPECT_EQ(builder.contextMenuY, "50");
  builder.menuFromMenuRawTextArray(textList({"B"}), kContextMenuType);
  // The list sets no position, and the build clears what the one before it left. Otherwise "B"
  // would open where "A" was meant to.
  EXPECT_EQ(builder.contextMenuX, "");
  builder.menuFromMenuRawTextArray(positioned, kContextMenuType);
  // This time the list is answered from the cache. Its directives are not read again, so the
  // position from its first build does not come back.
  EXPECT_EQ(builder.contextMenuX, "");
}

TEST(MenuBuilder, ChoosingAnItemCallsTheScript) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  auto menu = builder.menuFromMenuRawTextArray(
      textList({"Open", "---tag 3", "Colours", "---submenu", "Red", "---end submenu", "---title Fancy", "---html <b>F</b>"}),
      kMenuType);
  builder.performMenuAction(MenuAction::SelectMenu, menu->items[0]);
  builder.performMenuAction(MenuAction::SelectMenu, menu->items[1].submenu->items[0]);
  // The script is given the title "Fancy", not the "F" of the styled text.
  builder.performMenuAction(MenuAction::SelectMenu, menu->items[2]);
  // Choosing through performMenuAction does not report a close, so the test does it by hand.
  builder.menuDidClose(*menu, MenuClosing::WithoutChoice);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"doselectmenuitem(Open,3)", "doselectmenuitem(Red,0)",
                                               "doselectmenuitem(Fancy,0)", "domenudidclose"}));
}

TEST(MenuBuilder, TheLoginItemTogglesTheAutostartEntry) {
  // The autostart entry is written below XDG_CONFIG_HOME. A temporary folder keeps the test out of
  // the user's own settings and starts it with no entry, hence the state off.
  const std::string config = quillet::testing::makeTemporaryFolder();
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  {
    // The inner block ends the applet's life before the variable is unset and the folder removed.
    MenuApplet t;
    auto& builder = t.app().component<MenuBuilder>();
    auto menu = builder.menuFromMenuRawTextArray(textList({"A"}), kMenuType);
    // The items are "A", a separator and the login item. This is a reference into the menu, so the
    // toggled state can be read through it.
    MenuItem& login = menu->items[2];
    ASSERT_EQ(login.action, MenuAction::ChooseLaunchAutomaticallyOnLogin);
    EXPECT_EQ(login.state, MenuItemState::Off);
    // Called through the item's own target, the way a choice in a shown menu is passed on.
    login.target->performMenuAction(login.action, login);
    EXPECT_EQ(login.state, MenuItemState::On);
    EXPECT_TRUE(builder.loginItem().isLaunchAutomaticallyOnLogin());
    // A new build reads the entry; a cached menu keeps the mark it has.
    EXPECT_EQ(builder.menuFromMenuRawTextArray(textList({"B"}), kMenuType)->items[2].state, MenuItemState::On);
    login.target->performMenuAction(login.action, login);
    EXPECT_EQ(login.state, MenuItemState::Off);
    EXPECT_FALSE(builder.loginItem().isLaunchAutomaticallyOnLogin());
    // The item is handled without the script: no doselectmenuitem call is made for it.
    EXPECT_TRUE(t.calls.empty());
  }
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config);
}

TEST(MenuBuilder, LargeAndDeepListsBuild) {
  MenuApplet t;
  auto& builder = t.app().component<MenuBuilder>();
  ScriptList large;
  // Every tenth entry is a separator, the last one included.
  for (int i = 0; i < 100000; ++i) large.emplace_back(i % 10 == 9 ? std::string("---separatorItem") : "Item " + std::to_string(i));
  auto menu = builder.menuFromMenuRawTextArray(large, kMenuType);
  // Separators count as items. The other 6 are the login, version and Quit items with their three
  // separators; the first of these is added even though the list already ends in one.
  EXPECT_EQ(menu->items.size(), 100000u + 6);

  ScriptList deep;
  for (int i = 0; i < 20000; ++i) {
    deep.emplace_back("Level " + std::to_string(i));
    deep.emplace_back("---submenu");
  }
  deep.emplace_back("Bottom");
  // Depth beyond kMaxMenuDepth is cut, and the build still returns a menu.
  auto nested = builder.menuWithArray(menuLines(deep), &builder, MenuAction::SelectMenu);
  size_t depth = 1;
  // Follows the first item down with a loop, not by recursion, and counts the top menu as level 1.
  for (const Menu* m = nested.get(); !m->items.empty() && m->items[0].submenu; m = m->items[0].submenu.get()) ++depth;
  EXPECT_EQ(depth, kMaxMenuDepth);
}
