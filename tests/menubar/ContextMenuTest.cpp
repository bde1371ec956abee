/*
 * Checks where a context menu appears and how it opens, closes and gives way to another, on a
 * headless platform. Menus are built from raw lines, in which those starting with "---" carry
 * positions or item properties, and are then shown and inspected through the open menu and the
 * anchor count. A menu that comes from the setting opens later from the main loop, so those tests
 * have to iterate it.
 */
#include <gtest/gtest.h>

#include "library/loop/MainLoop.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/MenuTestSupport.h"
#include "menubar/StatusItem.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::MenuApplet;
using quillet::testing::menus;
using quillet::testing::textList;

TEST(ContextMenu, PositionWordsAndNumbers) {
  // Results are in global coordinates, so x starts at 1440. "center" is 40% across and half way
  // down: 1440 + 768 and 540. Edge words keep 16 from the edge. Numbers count from the screen's
  // corner, so "100" gives 1540; "12.5px" is read up to its unit, and -4 is not clamped.
  const platform::Rect screen{1440, 0, 1920, 1080};  // a second screen, right of the first
  const platform::Point pointer{2000, 300};
  struct Case {
    const char* x;
    const char* y;
    platform::Point at;
  };
  const Case cases[] = {
      {"center", "center", {1440 + 768, 540}},
      {"left", "top", {1456, 16}},
      {"right", "bottom", {1440 + 1920 - 16, 1064}},
      {"", "", {2000, 300}},
      {"cursor", "mouse", {2000, 300}},
      {"100", "50", {1540, 50}},
      {"12.5px", "-4", {1452.5, -4}},
      {"Center", "LEFT", {1440, 0}},  // words compare with case: these read as 0
  };
  for (const auto& c : cases) EXPECT_EQ(contextMenuPosition(c.x, c.y, screen, pointer), c.at) << c.x << " " << c.y;
}

TEST(ContextMenu, ShownAtItsPositionWithAnAnchorWhileOpen) {
  MenuApplet t;
  // The pointer is away from the expected place, which shows that the position lines decide: 40%
  // of 1440 is 576 and half of 900 is 450.
  t.input().setPointer({700, 800});
  auto menu = t.app().component<MenuBuilder>().menuFromMenuRawTextArray(
      textList({"---contextMenuPositionX center", "---contextMenuPositionY center", "Cut", "---tag 4"}), kContextMenuType);
  t.app().component<ContextMenu>().showContextMenu(menu);
  auto open = menus(t).openMenu();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, platform::MenuKind::ContextMenu);
  EXPECT_EQ(open->position, (platform::Point{576, 450}));
  EXPECT_TRUE(t.app().component<ContextMenu>().hasContextMenuWindow());
  EXPECT_EQ(menus(t).liveAnchors(), 1);

  // A title that is not found leaves the menu open, so the next choice still works.
  EXPECT_EQ(menus(t).chooseItem({"Nope"}), platform::ChooseResult::NotFound);
  EXPECT_EQ(menus(t).chooseItem({"Cut"}), platform::ChooseResult::Chosen);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"doselectmenuitem(Cut,4)"}));
  EXPECT_FALSE(t.app().component<ContextMenu>().hasContextMenuWindow());
  EXPECT_EQ(menus(t).liveAnchors(), 0);
  EXPECT_EQ(menus(t).chooseItem({"Cut"}), platform::ChooseResult::NoOpenMenu);
}

TEST(ContextMenu, WithoutPositionsAtThePointerAndOffScreenOnTheMainScreen) {
  MenuApplet t;
  auto menu = t.app().component<MenuBuilder>().menuFromMenuRawTextArray(textList({"A"}), kContextMenuType);
  t.input().setPointer({123, 456});
  t.app().component<ContextMenu>().showContextMenu(menu);
  EXPECT_EQ(menus(t).openMenu()->position, (platform::Point{123, 456}));
  // A second menu while one is open: the first closes (and says so) before the second opens.
  auto other = t.app().component<MenuBuilder>().menuFromMenuRawTextArray(textList({"---contextMenuPositionX right", "B"}), kContextMenuType);
  // This point is on no screen, so "right" is measured on the main screen: 1440 - 16. No line sets
  // y, which therefore stays the pointer's -500.
  t.input().setPointer({-500, -500});
  t.app().component<ContextMenu>().showContextMenu(other);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"domenudidclose"}));
  EXPECT_EQ(menus(t).openMenu()->menu, other);
  EXPECT_EQ(menus(t).openMenu()->position, (platform::Point{1440 - 16, -500}));
  EXPECT_EQ(menus(t).liveAnchors(), 1);
  // The result tells whether a menu was open to be closed, hence false the second time.
  EXPECT_TRUE(menus(t).closeMenu());
  EXPECT_EQ(menus(t).liveAnchors(), 0);
  EXPECT_FALSE(menus(t).closeMenu());
}

TEST(ContextMenu, TheSettingShowsTheMenuATenthOfASecondLater) {
  MenuApplet t;
  t.applySettings({{std::string("contextmenuitemlist"), ScriptValue(textList({"Later"}))}});
  // Applying the setting only schedules the menu; nothing opens before the main loop runs.
  EXPECT_FALSE(menus(t).openMenu());
  EXPECT_FALSE(t.app().component<StatusItem>().exists());
  const double deadline = monotonicSeconds() + 5;
  while (!menus(t).openMenu() && monotonicSeconds() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(menus(t).openMenu());
  EXPECT_EQ(menus(t).openMenu()->menu->items[0].title, "Later");
  // An empty list shows nothing.
  menus(t).closeMenu();
  t.applySettings({{std::string("contextmenuitemlist"), ScriptValue(ScriptList{})}});
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(menus(t).openMenu());
}

TEST(ContextMenu, AScheduledMenuDoesNotOutliveItsApplet) {
  {
    // The applet is destroyed at the end of this block while its menu is still waiting to open.
    MenuApplet t;
    t.applySettings({{std::string("contextmenuitemlist"), ScriptValue(textList({"Gone"}))}});
  }
  // 0.3 s is well past the tenth of a second delay, so a timer left behind would fire in this
  // loop, after its applet is gone. Iterating without blocking lets the loop end even when no
  // event comes.
  const double until = monotonicSeconds() + 0.3;
  while (monotonicSeconds() < until) g_main_context_iteration(nullptr, FALSE);
  SUCCEED();
}
