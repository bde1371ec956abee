/*
 * Checks the records the applet hands to scripts about running applications, screens, the pointer
 * and itself. Each test makes its own TestApplet, sets the fake platform through it (pointer,
 * keys, screens, applications) or through the callbacks windowSource and statusItemVisible, and
 * then reads the resulting record by key. Order matters in several tests: a fact is changed first,
 * then the records are told or asked to refresh, and only then is the result compared. The
 * applet's own record is checked both as a plain record and in the descriptor form given to
 * handlers.
 */
#include <gtest/gtest.h>

#include "core/AppRecords.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {
// Throws on a missing key, so a test fails with the key's name instead of reading through a null
// pointer. The result is a reference into the record, which must outlive it.
const ScriptValue& at(const ScriptRecord& r, std::string_view key) {
  const ScriptValue* v = findKey(r, key);
  if (!v) throw std::out_of_range(std::string(key));
  return *v;
}
}  // namespace

TEST(AppRecords, RecordOfAnApplicationAndOfNone) {
  TestApplet t;
  auto& records = t.app().appRecords();
  // Without a localized name, both name entries come from the path: "/opt/Files.app" gives the
  // file name "Files.app" and, without its extension, "Files".
  platform::RunningApplication files{std::nullopt, "org.gnome.Nautilus", 77, "/opt/Files.app", true};
  ScriptRecord r = records.runAppDicWithNSRunningApplication(&files);
  EXPECT_EQ(at(r, "localizedName"), ScriptValue("Files"));  // no localized name: the file name
  EXPECT_EQ(at(r, "name"), ScriptValue("Files"));
  EXPECT_EQ(at(r, "fileName"), ScriptValue("Files.app"));
  EXPECT_EQ(at(r, "fileNameWithoutExtention"), ScriptValue("Files"));
  EXPECT_EQ(at(r, "url"), ScriptValue("file:///opt/Files.app"));
  EXPECT_EQ(at(r, "processIdentifier"), ScriptValue::integer(77));

  platform::RunningApplication noBundle{"Daemon", std::nullopt, 5, std::nullopt, false};
  r = records.runAppDicWithNSRunningApplication(&noBundle);
  // Absent facts are still listed, with the missing value. If the key were left out, at() would
  // throw here.
  EXPECT_TRUE(at(r, "path").isMissing());
  EXPECT_TRUE(at(r, "bundleIdentifier").isMissing());

  // Null stands for no application. The record then holds just the pointer, modifier and screen
  // entries, and the comparison below also fixes their order.
  ScriptRecord none = records.runAppDicWithNSRunningApplication(nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : none) keys.push_back(std::get<std::string>(k));
  EXPECT_EQ(keys, (std::vector<std::string>{"cursorX", "cursorY", "modifierKeyList", "mouseX", "mouseY", "screenList"}));
}

TEST(AppRecords, ScreensPointerAndModifiers) {
  TestApplet t;
  auto& records = t.app().appRecords();
  auto& screens = static_cast<platform::headless::HeadlessScreens&>(*t.app().platform().screens);
  // Two screens side by side: the first covers x from 0 to 1439, the second starts at 1440. Each
  // pair is the whole frame and then the visible part, so the 24 at the top of the first shows up
  // as visibleY but not as y.
  screens.setScreens({{{0, 0, 1440, 900}, {0, 24, 1440, 876}}, {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}}});
  // Tells the records that the screens were replaced, before the list is read.
  records.didChangeScreenParameters();
  const auto& list = records.allScreenDicArray();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(at(list[1].record(), "x"), ScriptValue::integer(1440));
  EXPECT_EQ(at(list[0].record(), "y"), ScriptValue::integer(0));
  EXPECT_EQ(at(list[1].record(), "y"), ScriptValue::integer(0));
  EXPECT_EQ(at(list[0].record(), "visibleY"), ScriptValue::integer(24));

  // 1500.9 lies between 1440 and 1440 + 1920 = 3360, so the second screen is found.
  t.input().setPointer({1500.9, 10.2});
  EXPECT_EQ(records.screenOnCursor()->frame.x, 1440);
  // Left of both screens: no screen is found, yet the record below still reports the pointer at -5
  // and does not clamp it to 0.
  t.input().setPointer({-5, 10});
  EXPECT_FALSE(records.screenOnCursor());
  ScriptRecord r = records.runAppDicWithNSRunningApplication(nullptr);
  EXPECT_EQ(at(r, "cursorX"), ScriptValue::integer(-5));

  EXPECT_TRUE(records.getModsArray().empty());
  t.input().setModifierFlags(platform::ModifierFlag::kControl | platform::ModifierFlag::kCapsLock);
  t.input().setButtonsDown({0, 4});
  t.input().setKeysDown({104});
  // The order is part of the check: modifier flags first, then the held key 104 as "kana", then
  // the buttons. Buttons count from 0 in the input and from 1 in the name, so 4 becomes
  // "mouseButton5".
  EXPECT_EQ(records.getModsArray(), (ScriptList{ScriptValue("control"), ScriptValue("caps"), ScriptValue("kana"),
                                                ScriptValue("mouseButtonLeft"), ScriptValue("mouseButton5")}));
}

TEST(AppRecords, CurrentAppInfoKeepsStartFactsAndRefreshesTheRest) {
  TestApplet t;
  auto& records = t.app().appRecords();
  // Moved after the applet was made. A cursorX of 0 below therefore proves that the start value is
  // kept, since a fresh reading would give 300.
  t.input().setPointer({300, 400});
  bool visible = false;
  records.statusItemVisible = [&] { return visible; };
  records.setValueTocurrentAppInfoDic();
  // A copy, because the record is refreshed again below and the old processorCount is still needed
  // for the comparison.
  const ScriptRecord first = records.currentAppInfoDic();
  EXPECT_EQ(at(first, "cursorX"), ScriptValue::integer(0));  // the value at start-up
  EXPECT_EQ(at(first, "menuBarItemVisible"), ScriptValue::integer(0));
  EXPECT_EQ(at(first, "URLSchemeList"), (ScriptValue(ScriptList{ScriptValue("fixture"), ScriptValue("fixture-alt")})));
  EXPECT_EQ(at(first, "scriptsFolderPath"), ScriptValue(t.bundlePath() + "/Contents/Resources/Scripts/"));
  EXPECT_TRUE(at(first, "mainWindowName").isMissing());
  visible = true;
  // Until now no window source was set, which is why mainWindowName was missing. The window is
  // found by its name "panel" in the nested record.
  records.windowSource = [] { return std::vector<WindowFacts>{{"panel", {10, 20, 300, 200}, true, true, false}}; };
  records.setValueTocurrentAppInfoDic();
  const ScriptRecord& second = records.currentAppInfoDic();
  EXPECT_EQ(at(second, "menuBarItemVisible"), ScriptValue::integer(1));
  EXPECT_EQ(at(second, "mainWindowName"), ScriptValue("panel"));
  EXPECT_EQ(at(second, "processorCount"), at(first, "processorCount"));
  EXPECT_EQ(at(at(at(second, "allWebViewWindowRecord").record(), "panel").record(), "height"), ScriptValue::integer(200));
}

// The engine form handed to every handler is kept between calls; each step here changes one fact
// (or none), and the form must show the facts of that step, also when they return to earlier ones.
TEST(AppRecords, EngineFormOfTheOwnRecordFollowsEveryChange) {
  TestApplet t;
  auto& records = t.app().appRecords();
  struct Step {
    std::vector<WindowFacts> windows;
    bool visible;
    const char* mainWindow;  // null: none
    int64_t height;          // of window "panel"; 0: not listed
  };
  const WindowFacts panel{"panel", {10, 20, 300, 200}, true, true, false};
  WindowFacts taller = panel;
  taller.frame.height = 250;
  WindowFacts notMain = panel;
  notMain.isMain = false;
  // Step 2 repeats step 1, so a kept form may be reused there. Step 7 has the facts of step 0
  // again, which a form kept from any step between would get wrong. In step 4 the window is still
  // listed but is no longer the main one.
  const Step steps[] = {
      {{}, false, nullptr, 0},       {{panel}, false, "panel", 200},  {{panel}, false, "panel", 200},
      {{taller}, false, "panel", 250}, {{notMain}, false, nullptr, 200}, {{notMain}, true, nullptr, 200},
      {{}, true, nullptr, 0},        {{}, false, nullptr, 0},
  };
  std::vector<WindowFacts> windows;
  bool visible = false;
  // Both callbacks capture by reference, so assigning the two variables in the loop is enough to
  // change what the records see.
  records.windowSource = [&] { return windows; };
  records.statusItemVisible = [&] { return visible; };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    windows = steps[i].windows;
    visible = steps[i].visible;
    // Converted back from the descriptor, so the check covers what a handler receives. The record
    // is copied out because the converted value is a temporary.
    const ScriptRecord r = descriptorToValue(*records.currentAppInfoDescriptor()).value().record();
    EXPECT_EQ(at(r, "menuBarItemVisible"), ScriptValue::integer(steps[i].visible ? 1 : 0));
    if (steps[i].mainWindow)
      EXPECT_EQ(at(r, "mainWindowName"), ScriptValue(steps[i].mainWindow));
    else
      EXPECT_TRUE(at(r, "mainWindowName").isMissing());
    const ScriptRecord& listed = at(r, "allWebViewWindowRecord").record();
    if (steps[i].height)
      EXPECT_EQ(at(at(listed, "panel").record(), "height"), ScriptValue::integer(steps[i].height));
    else
      EXPECT_TRUE(listed.empty());
  }
}

TEST(AppRecords, FindsRunningApplicationsByIdentifierOrName) {
  TestApplet t;
  t.workspace().setApplications({{"Text Editor", "org.gnome.TextEditor", 10, "/usr/bin/gnome-text-editor", false},
                                 {"Files", "org.gnome.Nautilus", 11, "/usr/bin/nautilus", false}});
  auto& records = t.app().appRecords();
  EXPECT_EQ(records.runningApplicationsWithNameOrBundleIdentifier("org.gnome.Nautilus").at(0).processIdentifier, 11);
  EXPECT_EQ(records.runningApplicationsWithNameOrBundleIdentifier("Text Editor").at(0).processIdentifier, 10);
  // Only the last part of the path "/usr/bin/nautilus" matches here, as the application's name is
  // "Files".
  EXPECT_EQ(records.runningApplicationsWithName("nautilus").at(0).processIdentifier, 11);
  EXPECT_TRUE(records.runningApplicationsWithName("files").empty());  // exact case
}
