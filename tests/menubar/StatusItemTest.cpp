/*
 * Applies settings records to an applet on the headless platform and checks the status item they
 * create, change or remove. What StatusItem holds is read through its own look, and what reached
 * the panel through panelItem. Clicks and choices start at the headless side and come back as
 * handler calls in the applet's list. Settings stay in force between steps, so within a test each
 * record builds on the ones before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/AppRecords.h"
#include "menubar/MenuBuilder.h"
#include "menubar/MenuTestSupport.h"
#include "menubar/MenubarFixtures.h"
#include "menubar/StatusItem.h"
#include "platform/headless/HeadlessStatusBar.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::describe;
using quillet::testing::MenuApplet;
using quillet::testing::menus;
using quillet::testing::texts;
using quillet::testing::kMenubarFixtures;

namespace {

ScriptRecord record(std::initializer_list<std::pair<const char*, ScriptValue>> entries) {
  ScriptRecord r;
  // A key given twice keeps its last value.
  for (const auto& [key, value] : entries) r.insert_or_assign(std::string(key), value);
  return r;
}

// Null while the applet has no status item. The cast is unchecked and relies on the test applet
// running on the headless platform. Removing the item ends the use of a pointer from here, so
// tests ask again after a removal.
platform::headless::HeadlessStatusBarItem* panelItem(MenuApplet& t) {
  return static_cast<platform::headless::HeadlessStatusBar&>(*t.app().platform().statusBar).item();
}


}  // namespace

TEST(StatusItem, LengthsFromSettingsValues) {
  struct Case {
    std::optional<ScriptValue> value;
    double length;
  };
  // The names are matched whatever their case. Other text is read as a number as far as it goes:
  // "30px" gives 30 and "wide" gives 0. Real numbers lose their fraction, so 30.9 gives 30. No
  // value, a missing value or a list gives -1, the same as "variable".
  const Case cases[] = {
      {std::nullopt, -1},           {ScriptValue("Square"), -2},     {ScriptValue("square"), -2},
      {ScriptValue("SQUARE"), -2},  {ScriptValue("variable"), -1},   {ScriptValue("Variable"), -1},
      {ScriptValue::integer(30), 30}, {ScriptValue("30px"), 30},     {ScriptValue("wide"), 0},
      {ScriptValue::real(30.9), 30}, {ScriptValue(ScriptList{}), -1}, {ScriptValue::missing(), -1},
  };
  // An empty optional is passed as a null pointer, the case of a record without the key.
  for (const auto& c : cases)
    EXPECT_EQ(StatusItem::getMenuBarItemLength(c.value ? &*c.value : nullptr), c.length)
        << (c.value && c.value->isText() ? c.value->text() : "");
}

TEST(StatusItem, ClickMaskFromNames) {
  struct Case {
    ScriptValue names;
    uint64_t mask;
  };
  // Names may come with "NS" before and "Mask" after them, and their bits are combined: down 2,
  // dragged 64 and periodic 65536. Here case counts, so "leftmouseup" adds nothing, like an
  // unknown name. A single text works as a list of one, and a number in a list is skipped rather
  // than taken as a mask: 4 with periodic gives 65536 alone.
  const Case cases[] = {
      {texts({"LeftMouseUp"}), 4},
      {texts({"NSLeftMouseDownMask", "LeftMouseDragged", "Periodic"}), 2 | 64 | 65536},
      {texts({"leftmouseup", "Nothing"}), 0},
      {ScriptValue("LeftMouseDown"), 2},
      {ScriptValue(ScriptList{ScriptValue::integer(4), ScriptValue("NSPeriodicMask")}), 65536},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusItem::clickMaskForNames(c.names), c.mask);
}

TEST(StatusItem, CreatedByTheFirstKeyThatNeedsIt) {
  MenuApplet t;
  auto& item = t.app().component<StatusItem>();
  // None of these four records may create an item: a length alone, a length change with nothing to
  // change, a missing title, and an image that cannot be loaded.
  t.applySettings(record({{"menubaritemlength", ScriptValue::integer(30)}}));
  t.applySettings(record({{"menubaritelength", ScriptValue::integer(30)}}));
  t.applySettings(record({{"menubaritemtitle", ScriptValue::missing()}}));
  t.applySettings(record({{"menubaritemimage", ScriptValue("/no/such/image.png")}}));
  EXPECT_FALSE(item.exists());
  EXPECT_EQ(panelItem(t), nullptr);

  // The title creates the item, and the length in the same record is used for it.
  t.applySettings(record({{"menubaritemlength", ScriptValue::integer(30)}, {"menubaritemtitle", ScriptValue("Clock")},
                                     {"menubaritemtooltip", ScriptValue("Time")}}));
  ASSERT_TRUE(item.exists());
  ASSERT_NE(panelItem(t), nullptr);
  EXPECT_EQ(panelItem(t)->look().length, 30);
  EXPECT_EQ(panelItem(t)->look().title, "Clock");
  EXPECT_EQ(panelItem(t)->look().toolTip, "Time");
  // The length entry counts only at creation; "menubaritelength" changes an existing item.
  t.applySettings(record({{"menubaritemlength", ScriptValue("square")}, {"menubaritemtitle", ScriptValue::missing()}}));
  // Neither entry had an effect: the length is fixed by now, and a missing title keeps the old
  // one.
  EXPECT_EQ(item.look()->length, 30);
  EXPECT_EQ(item.look()->title, "Clock");
  t.applySettings(record({{"menubaritelength", ScriptValue("square")}}));
  EXPECT_EQ(panelItem(t)->look().length, -2);

  // Removal comes first, so the new title lands on a new item.
  t.applySettings(record({{"removemenubaritem", ScriptValue::integer(1)}, {"menubaritemtitle", ScriptValue("New")}}));
  ASSERT_TRUE(item.exists());
  EXPECT_EQ(item.look()->title, "New");
  // The new item starts from the default length; neither the 30 nor the later "square" is carried
  // over.
  EXPECT_EQ(item.look()->length, -1);
  // True removes the item just as the number 1 does.
  t.applySettings(record({{"removemenubaritem", ScriptValue(true)}}));
  EXPECT_FALSE(item.exists());
  EXPECT_EQ(panelItem(t), nullptr);
}

TEST(StatusItem, VisibilityShowsInTheAppletsOwnRecord) {
  MenuApplet t;
  auto visible = [&] {
    // The record is filled on request, so it has to be brought up to date before it is read.
    // Without this call the second check would see the old value.
    t.app().appRecords().setValueTocurrentAppInfoDic();
    return *findKey(t.app().appRecords().currentAppInfoDic(), "menuBarItemVisible");
  };
  // Stored as the number 0 or 1, not as a boolean.
  EXPECT_EQ(visible(), ScriptValue::integer(0));
  t.applySettings(record({{"menubaritemtitle", ScriptValue("x")}}));
  EXPECT_EQ(visible(), ScriptValue::integer(1));
}

TEST(StatusItem, TitlesStyledTitlesAndImages) {
  ::setenv("XDG_DATA_HOME", (kMenubarFixtures + "data").c_str(), 1);
  MenuApplet t;
  auto& item = t.app().component<StatusItem>();
  // The base address is given in the same record as the HTML and completes its relative link.
  t.applySettings(record({{"menubaritemhtmltitle", ScriptValue("<b>Hi</b> <a href='x.html'>there</a>")},
                                     {"menubaritemhtmltitlebaseurl", ScriptValue("http://example.org/d/")}}));
  // Both steps are checked because look is empty while there is no item, and styledTitle is empty
  // for a plain title.
  ASSERT_TRUE(item.look() && item.look()->styledTitle);
  EXPECT_EQ(item.look()->title, "Hi there");
  EXPECT_TRUE(item.look()->styledTitle->runs[0].style.bold);
  EXPECT_EQ(item.look()->styledTitle->runs.back().style.link, "http://example.org/d/x.html");
  // A plain title replaces the styled one as well, otherwise the old styled text would go on
  // showing. Numbers are taken as their text.
  t.applySettings(record({{"menubaritemtitle", ScriptValue::integer(5)}}));
  EXPECT_EQ(item.look()->title, "5");
  EXPECT_FALSE(item.look()->styledTitle);

  struct Case {
    ScriptRecord settings;
    // Width and height expected after the row; nullopt means no image.
    std::optional<std::pair<double, double>> image;
    std::optional<std::pair<double, double>> alternate;
  };
  const std::string blue = kMenubarFixtures + "blue-64x32.png";
  // The rows run in order on one item, so each also checks what the row before it left. An
  // unreadable path or a missing value keeps the image, an empty text clears it. A width limit of
  // 16 makes 64x32 into 16x8. The two images have limits of their own: the alternate icon is held
  // to the panel's 24 until its height limit is set to 0, which gives the full 32, while the main
  // image stays 16x8.
  const Case cases[] = {
      // The headless panel is 24 high, the default height limit.
      {record({{"menubaritemimage", ScriptValue(blue)}}), std::pair(48.0, 24.0), std::nullopt},
      {record({{"menubaritemimage", ScriptValue("/no/such.png")}}), std::pair(48.0, 24.0), std::nullopt},
      {record({{"menubaritemimage", ScriptValue::missing()}}), std::pair(48.0, 24.0), std::nullopt},
      {record({{"menubaritemimagemaxwidth", ScriptValue::integer(16)}, {"menubaritemimage", ScriptValue(blue)}}),
       std::pair(16.0, 8.0), std::nullopt},
      {record({{"menubaritemalternateimage", ScriptValue("icon Mail")}}), std::pair(16.0, 8.0), std::pair(24.0, 24.0)},
      // "icon " anywhere: the rest names an application.
      {record({{"menubaritemalternateimagemaxheight", ScriptValue::integer(0)},
               {"menubaritemalternateimage", ScriptValue("/home/me/my icon Mail")}}),
       std::pair(16.0, 8.0), std::pair(32.0, 32.0)},
      {record({{"menubaritemimage", ScriptValue("")}}), std::nullopt, std::pair(32.0, 32.0)},
      {record({{"menubaritemalternateimage", ScriptValue("")}}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    t.applySettings(c.settings);
    // Reduces an image to its size, and keeps "no image" apart from a size of zero.
    auto size = [](const std::optional<Image>& i) { return i ? std::optional(std::pair(i->width, i->height)) : std::nullopt; };
    EXPECT_EQ(size(item.look()->image), c.image);
    EXPECT_EQ(size(item.look()->alternateImage), c.alternate);
    // The panel must have been given the change too, not only StatusItem's own copy.
    EXPECT_EQ(size(panelItem(t)->look().image), c.image);
  }
  ::unsetenv("XDG_DATA_HOME");

  // Clearing an image creates the item when there is none.
  t.applySettings(record({{"removemenubaritem", ScriptValue::integer(1)}, {"menubaritemimage", ScriptValue("")}}));
  EXPECT_TRUE(item.exists());
}

TEST(StatusItem, ClicksWithAndWithoutAMenu) {
  MenuApplet t;
  t.applySettings(record({{"menubaritemtitle", ScriptValue("x")}}));
  // Kept for the whole test, which is possible because the item is changed here but never removed.
  auto* panel = panelItem(t);
  panel->performClick(platform::StatusClick::Left);
  panel->performClick(platform::StatusClick::Double);
  panel->performClick(platform::StatusClick::Right);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"doclickmenubaritem", "dodoubleclickmenubaritem", "dorightclickmenubaritem"}));

  t.calls.clear();
  // Attaching a menu changes the existing item, so the panel pointer above still serves.
  t.applySettings(record({{"menuitemlist", texts({"Open", "---tag 3"})}}));
  panel->performClick(platform::StatusClick::Right);
  // A right click does not open the attached menu; it is passed to the script.
  EXPECT_FALSE(menus(t).openMenu());
  panel->performClick(platform::StatusClick::Left);
  ASSERT_TRUE(menus(t).openMenu());
  EXPECT_EQ(menus(t).openMenu()->kind, platform::MenuKind::Menu);
  EXPECT_EQ(menus(t).chooseItem({"Open"}), platform::ChooseResult::Chosen);
  // The left click opened the menu and so made no doclickmenubaritem call. A menu closed by a
  // choice does not call domenudidclose either.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"dorightclickmenubaritem", "doselectmenuitem(Open,3)"}));

  // An empty list detaches the menu: clicks reach the script again.
  t.calls.clear();
  t.applySettings(record({{"menuitemlist", ScriptValue(ScriptList{})}}));
  panel->performClick(platform::StatusClick::Left);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"doclickmenubaritem"}));
}

TEST(StatusItem, TheClickMaskAppliesFromTheNextCreation) {
  MenuApplet t;
  t.applySettings(record({{"menubaritemtitle", ScriptValue("x")}}));
  t.applySettings(record({{"sendactionon", texts({"LeftMouseDragged"})}}));
  // The item was made before the mask was set and keeps 0, with which a left click still reaches
  // the script.
  EXPECT_EQ(panelItem(t)->clickMask(), 0u);
  panelItem(t)->performClick(platform::StatusClick::Left);
  EXPECT_EQ(t.calls.size(), 1u);
  // The removal and the title in one record make a new item, and this one takes up the stored
  // mask.
  t.applySettings(record({{"removemenubaritem", ScriptValue::integer(1)}, {"menubaritemtitle", ScriptValue("y")}}));
  EXPECT_EQ(panelItem(t)->clickMask(), 64u);
  panelItem(t)->performClick(platform::StatusClick::Left);  // a click without dragging
  EXPECT_EQ(t.calls.size(), 1u);
}

TEST(StatusItem, PopUpMenusAndAutomaticItemSettings) {
  MenuApplet t;
  // Leaves the pop-up menu without automatic items: Quit and login are switched off, and the
  // version item is limited to context menus. The longer login key is set to 1 and must not bring
  // the login item back.
  t.applySettings(record({{"autoaddquitmenuitem", ScriptValue::integer(0)},
                                     {"autoaddlaunchonloginmenuitem", ScriptValue::integer(0)},
                                     {"autoaddlaunchautomaticallyonloginmenuitem", ScriptValue::integer(1)},
                                     {"autoaddversionmenuitemmenutype", texts({"ContextMenu"})},
                                     {"popupmenuitemlist", texts({"One", "Two"})}}));
  // The pop-up list alone was enough to create the status item.
  ASSERT_TRUE(t.app().component<StatusItem>().exists());
  auto open = menus(t).openMenu();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, platform::MenuKind::PopupMenu);
  EXPECT_EQ(describe(*open->menu), "One | Two");
  // A pop-up menu is shown once and is not attached to the item, so later clicks are not taken
  // over by it.
  EXPECT_FALSE(t.app().component<StatusItem>().look()->menu);
  // An empty pop-up list does nothing; the open menu stays.
  t.applySettings(record({{"popupmenuitemlist", ScriptValue(ScriptList{})}}));
  EXPECT_TRUE(menus(t).openMenu());
  EXPECT_TRUE(menus(t).closeMenu());
  // One close, one call: the empty list above did not close the menu and open it again.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"domenudidclose"}));
  // Values of the wrong kind change nothing.
  t.applySettings(record({{"menuitemlist", ScriptValue("Open")}, {"autoaddquitmenuitemmenutype", ScriptValue("Menu")},
                                     {"popupmenuitemlist", ScriptValue::integer(3)}}));
  // These keys need lists. The text "Menu" is not taken as a list of one, unlike the names of the
  // click mask.
  EXPECT_TRUE(t.app().component<MenuBuilder>().addQuitMenuItemMenuTypeArray.empty());
  EXPECT_FALSE(menus(t).openMenu());
}

TEST(StatusItem, MenuListsOverTheCapAreRefusedWithOneLogLine) {
  MenuApplet t;
  // A menu to fall back on, so that a refused list can be told from one that cleared the menu.
  t.applySettings(record({{"menuitemlist", texts({"Kept"})}}));
  for (const char* key : {"menuitemlist", "popupmenuitemlist", "contextmenuitemlist"}) {
    SCOPED_TRACE(key);
    // Emptied on each pass so that the count below covers one key only.
    t.logLines.clear();
    // Round brackets make that many copies of the value; braces would make a list of two entries.
    t.applySettings(record({{key, ScriptValue(ScriptList(kMaxMenuEntries + 1, ScriptValue("Item")))}}));
    ASSERT_EQ(t.logLines.size(), 1u);
    // The cap is 10000, so one entry more is already refused. The line must name the key, which
    // tells the script's author which list was too long.
    EXPECT_NE(t.logLines[0].find("\"" + std::string(key) + "\" of 10001 entries was refused"), std::string::npos)
        << t.logLines[0];
    // For the pop-up and context lists a refusal also means that nothing opens.
    EXPECT_FALSE(menus(t).openMenu());
  }
  // The menu from before stays.
  panelItem(t)->performClick(platform::StatusClick::Left);
  ASSERT_TRUE(menus(t).openMenu());
  EXPECT_EQ(menus(t).chooseItem({"Kept"}), platform::ChooseResult::Chosen);
  // A list at the cap is built.
  t.applySettings(record({{"menuitemlist", ScriptValue(ScriptList(kMaxMenuEntries, ScriptValue("Item")))}}));
  // Still the one line from the last refused list: the log was not cleared after the loop, so a
  // second line would mean that this list was refused too.
  EXPECT_EQ(t.logLines.size(), 1u);
}
