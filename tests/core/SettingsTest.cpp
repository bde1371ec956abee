/*
 * Applies settings records to applets built for the purpose and reads the result back from their
 * components, timers and lifecycle phase. The first two tests fix the order of the rows and the
 * way features merge theirs, which decides the outcome when one record sets several things at
 * once. The others follow single values: how text, numbers and flags are read, what a value that
 * is not positive does to each timer, and when a quit happens. Where timers or quitting matter,
 * the test turns the GLib main loop itself without blocking, so nothing waits for real time.
 */
#include <gtest/gtest.h>

#include <limits>

#include "banners/Notifications.h"
#include "core/Diagnostics.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "events/Services.h"
#include "support/TestApplet.h"
#include "webview/WebViewWindows.h"

using namespace quillet;
using quillet::testing::TestApplet;

// The whole list is compared, so adding, dropping or moving a row in any feature fails here until
// the expected list follows. The order matters because rows are applied by place: of two keys that
// write the same field, the later row wins.
TEST(Settings, LiveRowsInTheirOrder) {
  TestApplet t;
  std::vector<std::string_view> live;
  for (const auto& row : t.app().settings().rows()) live.push_back(row.key);
  EXPECT_EQ(live, (std::vector<std::string_view>{"savedict", "notificationpriority", "debuglog", "replacestring", "replacetext",
                                                 "quitaftersec", "terminatecommand", "didfinishloadforframedelay", "result",
                                                 "webviewnavigationaction", "logapplescripterror", "handlertimelimitsec", "scnotificationlist", "runscnotificationhandler", "axnotificationlist", "fseventfolderlist",
                                                 "autosaveandrestorewindowframebyname", "clearwebviewcache", "quit", "init",
                                                 "sendactionon", "autoaddquitmenuitem",
                                                 "autoaddlaunchautomaticallyonloginmenuitem",
                                                 "autoaddlaunchonloginmenuitem", "autoaddquitmenuitemmenutype",
                                                 "autoaddlaunchautomaticallyonloginmenuitemmenutype",
                                                 "autoaddlaunchonloginmenuitemmenutype", "autoaddversionmenuitem",
                                                 "autoaddversionmenuitemmenutype", "menubaritemimagemaxwidth",
                                                 "menubaritemimagemaxheight", "menubaritemalternateimagemaxwidth",
                                                 "menubaritemalternateimagemaxheight", "removemenubaritem",
                                                 "menubaritelength", "menubaritemtitle", "menubaritemhtmltitle",
                                                 "menubaritemtooltip", "menubaritemimage",
                                                 "menubaritemalternateimage", "menuitemlist", "popupmenuitemlist",
                                                 "contextmenuitemlist", "idlesec", "doaftersec", "command", "nsworkspacenotificationlist", "nsdistributednotificationlist", "eventlist", "hotkeylist", "removehotkeynamelist",
                                                 "webviewwindow", "webviewwindowlist"}));
}

// Rows come from every feature: a key or a place given twice is a wiring fault, refused at once.
TEST(Settings, MergingRefusesATakenKeyOrPlace) {
  // Records the order in which rows run as decimal digits, each row shifting the earlier digits
  // left and adding its own.
  struct Target {
    int applied = 0;
  };
  // Declared against their places on purpose. Place 10 runs first and gives 0 * 10 + 1 = 1, then
  // place 20 gives 1 * 10 + 2 = 12; running in declared order would give 21.
  static const SettingsRowFor<Target> kRows[] = {
      {20, "second", SettingsValueKind::Any, [](Target& t, const ScriptValue&, const ScriptRecord&) { t.applied = t.applied * 10 + 2; }},
      {10, "first", SettingsValueKind::Any, [](Target& t, const ScriptValue&, const ScriptRecord&) { t.applied = t.applied * 10 + 1; }},
  };
  // Each refused row clashes in one respect only: here the key is taken but place 30 is free, and
  // below the place is taken but the key is new. Their null functions are never called because the
  // rows do not get in.
  static const SettingsRowFor<Target> kSameKey[] = {{30, "first", SettingsValueKind::Any, nullptr}};
  static const SettingsRowFor<Target> kSamePlace[] = {{20, "third", SettingsValueKind::Any, nullptr}};
  Diagnostics diagnostics;
  SettingsInterpreter settings(diagnostics);
  Target target;
  settings.addRows(std::span<const SettingsRowFor<Target>>(kRows), target);
  EXPECT_THROW(settings.addRows(std::span<const SettingsRowFor<Target>>(kSameKey), target), std::logic_error);
  EXPECT_THROW(settings.addRows(std::span<const SettingsRowFor<Target>>(kSamePlace), target), std::logic_error);
  // A refused merge leaves the rows that were already there as they were and adds none of its own.
  ASSERT_EQ(settings.rows().size(), 2u);
  // The capital in "Second" also shows that a given key finds its lower-case row whatever its
  // case.
  settings.applySettingsValue(ScriptValue(ScriptRecord{{"Second", ScriptValue::integer(1)}, {"first", ScriptValue::integer(1)}}));
  EXPECT_EQ(target.applied, 12);  // by place, not by the order declared or given
}

// One applet serves all the steps, so a setting stays in force until a later step changes it.
TEST(Settings, FieldRows) {
  TestApplet t;
  // Both keys write the same field. The row for replacestring comes before the one for
  // replacetext, so "a" is stored first and then overwritten by "b".
  t.applySettings({{"ReplaceString", ScriptValue("a")}, {"replaceText", ScriptValue("b")}});
  EXPECT_EQ(t.app().component<Services>().serviceReplaceString, ScriptValue("b"));
  // Only keys ignore case; the value must be spelled exactly "Growl" to put it first.
  t.applySettings({{"notificationpriority", ScriptValue("growl")}});
  EXPECT_FALSE(t.app().component<Notifications>().isPostFirstGrowl);
  t.applySettings({{"notificationpriority", ScriptValue("Growl")}});
  EXPECT_TRUE(t.app().component<Notifications>().isPostFirstGrowl);
  t.applySettings({{"DebugLog", ScriptValue("true")}});  // text "true" reads as 0
  EXPECT_FALSE(t.app().settings().isDebugLog);
  // The low byte of 256 is zero, so a flag narrowed to eight bits would read as false here.
  t.applySettings({{"debuglog", ScriptValue::integer(256)}});  // any non-zero integer is true
  EXPECT_TRUE(t.app().settings().isDebugLog);
  t.applySettings({{"didfinishloadforframedelay", ScriptValue("1.5")}});
  EXPECT_FLOAT_EQ(t.app().component<WebViewWindows>().didFinishLoadForFrameDelay, 1.5f);
  // The action is filed under the record's address; a record without an action, as in the next
  // step, adds no entry.
  t.applySettings({{"webviewnavigationaction", ScriptValue(ScriptRecord{{"URL", ScriptValue("https://x/")}, {"action", ScriptValue::integer(1)}})}});
  EXPECT_EQ(t.app().component<WebViewWindows>().navigationActionResultDic.at("https://x/"), ScriptValue::integer(1));
  t.applySettings({{"webviewnavigationaction", ScriptValue(ScriptRecord{{"url", ScriptValue("https://y/")}})}});
  EXPECT_FALSE(t.app().component<WebViewWindows>().navigationActionResultDic.contains("https://y/"));
  t.applySettings({{"logapplescripterror", ScriptValue::integer(0)}});
  EXPECT_EQ(t.app().scriptCaller().isLogScriptError, 0);
}

// NaN (0/0 in the script), the infinities and text too large for a real count as not positive
// for every time key: no timer starts, none fires at once.
TEST(Settings, TimeKeysReadNonFiniteSecondsAsNotPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const ScriptValue values[] = {ScriptValue::real(nan), ScriptValue::real(inf), ScriptValue::real(-inf), ScriptValue("1e999")};
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    const ScriptValue& seconds = values[i];
    // A new applet for each value, so that the timers checked below were started in this round.
    TestApplet t;
    auto& life = t.app().lifecycle();
    // Ordinary values come first, so that the bad ones have running timers to stop or to leave
    // alone. The assertions that follow end the test before a missing timer could be dereferenced.
    t.applySettings({{"quitaftersec", ScriptValue::integer(100)},
              {"idlesec", ScriptValue::integer(5)},
              {"doaftersec", ScriptValue(ScriptRecord{{"handler", ScriptValue("Tick")}, {"sec", ScriptValue::integer(5)}})}});
    ASSERT_TRUE(life.quitTimer() && life.quitTimer()->active());
    ASSERT_TRUE(life.idleTimer() && life.idleTimer()->active());
    ASSERT_TRUE(life.runAfterSecTimers().contains("Tick"));

    t.applySettings({{"quitaftersec", seconds},
              {"idlesec", seconds},
              {"didfinishloadforframedelay", seconds},
              {"doaftersec", ScriptValue(ScriptRecord{{"handler", ScriptValue("Tick")}, {"sec", seconds}})}});
    // A value that is not positive leaves the quit timer running as it was ...
    EXPECT_TRUE(life.quitTimer()->active());
    EXPECT_EQ(life.quitTimer()->interval(), 100);
    EXPECT_EQ(life.quitAfterSec, 100);
    // ... and stops the idle timer and the named timer.
    EXPECT_FALSE(life.idleTimer()->active());
    EXPECT_EQ(life.idleSec, 0);
    EXPECT_FALSE(life.runAfterSecTimers().contains("Tick"));
    // For the frame delay, a reading that is not positive is stored as 0, so neither NaN nor an
    // infinity gets into the field.
    EXPECT_EQ(t.app().component<WebViewWindows>().didFinishLoadForFrameDelay, 0);
    // One turn of the main loop that does not block: a quit timer started with a zero or garbage
    // interval would be due at once and could move the phase on from Created.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(life.phase(), Phase::Created);
  }
}

// The text "true" reads as the integer 0 and so does not quit, although readFlag takes the same
// text as true. A real boolean reads as 1 and does.
TEST(Settings, QuitReadsItsFlagAsAnInteger) {
  TestApplet t;
  t.applySettings({{"quit", ScriptValue("true")}});
  EXPECT_EQ(t.app().lifecycle().phase(), Phase::Created);
  bool terminated = false;
  t.app().lifecycle().onTerminate = [&] { terminated = true; };
  t.applySettings({{"quit", ScriptValue(true)}});
  // Drains whatever is ready before checking, so a quit carried out from the main loop is seen
  // too. The iteration returns false once nothing was dispatched, which ends the loop.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(terminated);
}

// A descriptor with no readable form makes its whole record fail, so the result already held is
// not replaced by a partial one. A handler that gives back nothing has the same effect.
TEST(Settings, RecordsThatFailToConvertChangeNothing) {
  TestApplet t;
  t.app().settings().handlerResult = ScriptValue("kept");
  Descriptor unreadable{FourCharCode("alis"), int64_t(1)};
  t.app().applyHandlerResult(Descriptor::record({{std::string("result"), unreadable}}));
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("kept"));
  t.app().applyHandlerResult(std::nullopt);
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("kept"));
}
