/*
 * Checks how the records a script sets become web-view windows, and how those windows answer
 * commands and report events. The WindowRecord and WindowFrame tests call the reading and placing
 * functions directly with plain values. The others drive a whole applet on the headless platform:
 * a settings record or a command goes in, and the resulting window state is read back. The name in
 * a record identifies the window, so the first record of a name makes it and later ones change it.
 * Window events reach the script through the main loop, so tests that expect handler calls must
 * spin it first.
 */
#include <gtest/gtest.h>

#include "commands/StoreTestSupport.h"
#include "core/AppRecords.h"
#include "core/CommandRegistry.h"
#include "core/Diagnostics.h"
#include "core/SettingsInterpreter.h"
#include "library/XdgData.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/HeadlessWebViews.h"
#include "support/HandlerCalls.h"
#include "webview/WebViewWindows.h"
#include "webview/WindowFrame.h"

using namespace quillet;
using quillet::platform::Rect;
using quillet::platform::headless::HeadlessWebViews;
using quillet::platform::headless::HeadlessWebViewWindow;
namespace Level = quillet::platform::WindowLevel;
namespace Style = quillet::platform::WindowStyle;

namespace {

ScriptValue i(int64_t v) { return ScriptValue::integer(v); }
ScriptValue t(const char* s) { return ScriptValue(s); }
ScriptValue names(std::initializer_list<const char*> items) {
  ScriptList list;
  for (const char* item : items) list.emplace_back(item);
  return ScriptValue(std::move(list));
}

// The applet on the headless desktop: one 1440 x 900 screen, the mouse where a test puts it, and
// a configuration folder of its own, so that saved frames stay within the test.
class WebViewWindowsTest : public quillet::testing::StoreTest {
protected:
  // The unchecked cast relies on the applet running on the headless platform; the one in mouseAt
  // does too.
  HeadlessWebViews& webViews() { return static_cast<HeadlessWebViews&>(*app().platform().webViews); }
  WebViewWindows& windows() { return app().component<WebViewWindows>(); }
  // Null when there is no window of that name. The pointer leads into the live window rather than
  // to a snapshot, so look it up again after a record that may delete the window.
  const platform::headless::HeadlessWindowState* window(const std::string& name) {
    auto* w = webViews().window(name);
    return w ? &w->state() : nullptr;
  }
  void apply(ScriptRecord record) { app().settings().applySettingsValue(ScriptValue(std::move(record))); }
  void applyWindow(ScriptRecord record) { apply({{"webviewwindow", ScriptValue(std::move(record))}}); }
  void mouseAt(double x, double y) { static_cast<platform::headless::HeadlessInputState&>(*app().platform().input).setPointer({x, y}); }
};

}  // namespace

// Names are matched without regard to case, and an unknown one adds nothing. The default mask
// comes from an empty list or from the name "default"; a list holding just unknown names gives 0
// instead. Items that are not texts are skipped.
TEST(WindowRecord, StyleNames) {
  const std::pair<ScriptValue, uint64_t> cases[] = {
      {names({"Titled", "Closable"}), Style::kTitled | Style::kClosable},
      {names({"borderless"}), 0},
      {names({"nonsense"}), 0},
      {names({}), Style::kDefault},
      {names({"HUD", "utility", "resizable"}), Style::kHud | Style::kUtility | Style::kResizable},
      {ScriptValue(ScriptList{i(1), t("default")}), Style::kDefault},
  };
  for (const auto& [list, mask] : cases) EXPECT_EQ(styleMaskWithArray(list.list()), mask) << mask;
}

// "levelplus" is added to a named level but not to a number: floating with 1 gives kFloating + 1,
// while 1000 with 5 stays 1000. An unknown name yields no level at all, whatever "levelplus" says.
// Case is ignored in both the keys and the level names.
TEST(WindowRecord, Levels) {
  struct Case {
    ScriptRecord record;
    std::optional<int> level;  // none: the level stays as it is
  } cases[] = {
      {{{"level", t("floating")}, {"levelplus", i(1)}}, Level::kFloating + 1},
      {{{"level", t("Status bar")}}, Level::kStatus},
      {{{"level", t("desktopicon")}}, Level::kDesktopIcon},
      {{{"level", t("desktop")}}, Level::kDesktop},
      {{{"level", i(1000)}, {"levelplus", i(5)}}, 1000},
      {{{"level", t("other")}, {"levelplus", i(5)}}, std::nullopt},
      {{{"LevelPlus", i(2)}, {"LEVEL", t("normal")}}, Level::kNormal + 2},
  };
  for (auto& c : cases) {
    // Without a name the record would be refused as a whole and the level never read.
    c.record["name"] = t("w");
    auto read = readWindowRecord(c.record);
    ASSERT_TRUE(read);
    std::optional<int> level;
    // The level is a variant of a named and a numeric kind; the generic lambda works for both
    // because each has a member called level.
    if (read->level) std::visit([&](auto l) { level = l.level; }, *read->level);
    EXPECT_EQ(level, c.level) << (c.level ? *c.level : -1);
  }
}

TEST(WindowRecord, NamesThatMakeNoWindow) {
  for (const ScriptRecord& record : {ScriptRecord{}, ScriptRecord{{"name", t("")}}, ScriptRecord{{"html", t("x")}}})
    EXPECT_FALSE(readWindowRecord(record));
}

// Calls placeWindow with no applet around it, so each rule for edges and sizes is checked as plain
// arithmetic.
TEST(WindowFrame, Placement) {
  // Screen 900 high, mouse at (700, 300), a 22-high title bar, the window at 100,100 400 x 300.
  const FrameInputs in{900, {700, 300}, 22, {100, 100, 400, 300}};
  struct Case {
    const char* what;
    // The four members are x, y, width and height. An edge may be a number, a position at the
    // mouse or a text that was not understood; an empty member means the key was absent.
    FrameKeys initial, change;
    // False stands for a window that already exists, for which the initial keys are ignored.
    bool placeNew;
    Rect expected;
  } cases[] = {
      {"a new window", {}, {}, true, {380, 0, 640, 480}},
      {"initial size: the height gets the title bar", {{}, {}, 300, 200}, {}, true, {380, 480 - 222, 300, 222}},
      {"initialx a number", {100, {}, {}, {}}, {}, true, {100, 0, 640, 480}},
      {"initialx unknown text", {UnknownEdge{}, {}, {}, {}}, {}, true, {380, 0, 640, 480}},
      {"initialx cursor", {EdgeAtMouse{}, {}, {}, {}}, {}, true, {380, 0, 640, 480}},
      {"initialx cursor left", {LeftEdgeAtMouse{}, {}, {}, {}}, {}, true, {700, 0, 640, 480}},
      {"initialy 0", {{}, 0, {}, {}}, {}, true, {380, 0, 640, 480}},
      {"initialy 50", {{}, 50, {}, {}}, {}, true, {380, 50, 640, 480}},
      {"initialy cursor", {{}, EdgeAtMouse{}, {}, {}}, {}, true, {380, 300, 640, 480}},
      {"y cursor on an old window", {}, {{}, EdgeAtMouse{}, {}, {}}, false, {100, 300, 400, 300}},
      {"x unknown text keeps the edge", {}, {UnknownEdge{}, UnknownEdge{}, {}, {}}, false, {100, 100, 400, 300}},
      {"width and x on an old window", {}, {20, {}, 500, {}}, false, {20, 100, 500, 300}},
      {"height keeps the bottom edge", {}, {{}, {}, {}, 100}, false, {100, 278, 400, 122}},
      {"initial keys do nothing to an old window", {5, 5, 5, 5}, {}, false, {100, 100, 400, 300}},
  };
  // A new window is centred on the mouse: 700 - 640 / 2 = 380. A new height keeps the bottom edge,
  // so an initial height of 200 becomes 222 with the title bar and the top moves to 480 - 222 =
  // 258. On the old window, whose bottom is at 100 + 300 = 400, a height of 100 gives 122 and a
  // top of 278.
  for (const auto& c : cases) EXPECT_EQ(placeWindow(c.initial, c.change, c.placeNew, in), c.expected) << c.what;

  // Centred on a mouse near the left edge: not off the screen.
  const FrameInputs nearLeft{900, {100, 300}, 0, {}};
  // Centring would put the left edge at 100 - 320 = -220, which is raised to 0.
  EXPECT_EQ(placeWindow({}, {}, true, nearLeft), (Rect{0, 0, 640, 480}));
  EXPECT_EQ(placeWindow({EdgeAtMouse{}, {}, {}, {}}, {}, true, nearLeft), (Rect{0, 0, 640, 480}));
  // A top edge at the mouse never goes below the bottom of the screen.
  EXPECT_EQ(placeWindow({}, {{}, EdgeAtMouse{}, {}, {}}, false, {900, {0, 850}, 0, {0, 0, 100, 100}}),
            (Rect{0, 800, 100, 100}));
}

TEST_F(WebViewWindowsTest, AFirstRecordMakesAHiddenDefaultWindow) {
  mouseAt(200, 500);
  applyWindow({{"name", t("w")}, {"html", t("hello")}});
  const auto* w = window("w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->styleMask, Style::kDefault);
  EXPECT_EQ(w->level, Level::kStatus);
  EXPECT_EQ(w->hidesOnDeactivate, false);
  EXPECT_EQ(w->canHide, false);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->frame, (Rect{0, 0, 640, 480}));  // top edge at the top, 320 left of the mouse but not below 0
  EXPECT_EQ(w->html, "hello");
  EXPECT_EQ(w->baseURL, "");

  // The same name again changes the window instead of making a second one. The unknown level is
  // ignored without holding back the rest of the record.
  applyWindow({{"name", t("w")}, {"visible", i(1)}, {"level", t("other")}});
  EXPECT_TRUE(window("w")->visible);
  EXPECT_EQ(window("w")->level, Level::kStatus);
  EXPECT_EQ(webViews().windows().size(), 1u);
}

TEST_F(WebViewWindowsTest, RecordsThatChangeNothing) {
  apply({{"webviewwindowlist", ScriptValue(ScriptList{
                                   ScriptValue(ScriptRecord{{"html", t("no name")}}),
                                   ScriptValue(ScriptRecord{{"name", t("")}}),
                                   t("not a record"),
                                   ScriptValue(ScriptRecord{{"name", t("gone")}, {"delete", i(1)}}),
                                   ScriptValue(ScriptRecord{{"name", t("w")}, {"stylelist", t("titled")}}),
                               })}});
  // Just the last entry makes a window. Deleting a name that has no window does not create one on
  // the way, and an entry that cannot be used does not stop those after it.
  ASSERT_EQ(webViews().windows().size(), 1u);
  EXPECT_EQ(window("w")->styleMask, Style::kDefault);  // a text is not a list of styles
}

// Each row applies one record to a new window and looks at what reached the platform. Where a
// field is nullopt, as opacity is for alpha 1, the record led to no call that set it.
TEST_F(WebViewWindowsTest, KeysOfTheRecord) {
  struct Case {
    const char* what;
    ScriptRecord record;
    std::function<void(const platform::headless::HeadlessWindowState&)> check;
  } cases[] = {
      {"alpha 0.5: half transparent and not opaque", {{"alpha", ScriptValue::real(0.5)}, {"opaque", i(1)}},
       [](const auto& w) {
         EXPECT_EQ(w.alpha, 0.5);
         EXPECT_EQ(w.opaque, true);  // "opaque" comes after "alpha"
       }},
      {"alphavalue 0.25 alone", {{"alphavalue", ScriptValue::real(0.25)}},
       [](const auto& w) {
         // An alpha below 1 turns opacity off by itself; the row before shows that an explicit
         // "opaque" still overrides this.
         EXPECT_EQ(w.alpha, 0.25);
         EXPECT_EQ(w.opaque, false);
       }},
      {"alpha 1 leaves opacity alone", {{"alpha", i(1)}}, [](const auto& w) { EXPECT_EQ(w.opaque, std::nullopt); }},
      {"no background: transparent", {{"drawsbackground", i(0)}},
       [](const auto& w) {
         // Turning the background off also makes the window non-opaque, though the record does not
         // mention "opaque".
         EXPECT_EQ(w.opaque, false);
         EXPECT_EQ(w.drawsBackground, false);
       }},
      {"shadow under either key", {{"shadow", i(0)}}, [](const auto& w) { EXPECT_EQ(w.hasShadow, false); }},
      {"hasshadow wins over shadow", {{"hasshadow", i(1)}, {"shadow", i(0)}},
       [](const auto& w) { EXPECT_EQ(w.hasShadow, true); }},
      {"flags read as integers: the text true is 0", {{"ignoresmouseevents", t("true")}, {"canhide", ScriptValue(true)}},
       [](const auto& w) {
         // The text "true" is no number and reads as 0, while the boolean true counts as 1.
         EXPECT_EQ(w.ignoresMouseEvents, false);
         EXPECT_EQ(w.canHide, true);
       }},
      {"title, scrolling, first mouse", {{"title", t("Panel")}, {"allowsscrolling", i(0)}, {"acceptsfirstmouse", i(1)}},
       [](const auto& w) {
         EXPECT_EQ(w.title, "Panel");
         EXPECT_EQ(w.allowsScrolling, false);
         EXPECT_EQ(w.acceptsFirstMouse, true);
       }},
      {"url wins over html", {{"url", t("https://example.org/")}, {"html", t("x")}},
       [](const auto& w) {
         EXPECT_EQ(w.url, "https://example.org/");
         EXPECT_EQ(w.html, std::nullopt);
       }},
      {"a url that is no url falls through to html", {{"url", t("not a url")}, {"html", t("x")}, {"baseurl", t("https://b/")}},
       [](const auto& w) {
         // An unusable "url" does not use up the record: "html" and its "baseurl" are then applied
         // as if it were absent.
         EXPECT_EQ(w.html, "x");
         EXPECT_EQ(w.baseURL, "https://b/");
       }},
      {"a path is a file URL", {{"url", t("/tmp/a page.html")}},
       [](const auto& w) { EXPECT_EQ(w.url, "file:///tmp/a%20page.html"); }},
      {"activate: visible with the keyboard", {{"visible", i(0)}, {"activate", i(1)}},
       [](const auto& w) {
         // "activate" overrides the "visible" of 0 in the same record.
         EXPECT_TRUE(w.visible);
         EXPECT_TRUE(w.key);
       }},
  };
  int n = 0;
  for (auto& c : cases) {
    // A fresh name for each row (w0, w1 and so on) keeps the settings of one row from leaking into
    // the next.
    const std::string name = "w" + std::to_string(n++);
    c.record["name"] = ScriptValue(name);
    applyWindow(c.record);
    ASSERT_TRUE(window(name)) << c.what;
    // The checks run inside lambdas, so without this trace a failure would not tell which row it
    // belongs to.
    SCOPED_TRACE(c.what);
    c.check(*window(name));
  }
}

TEST_F(WebViewWindowsTest, AHomeRelativeURLIsAFileInTheHomeFolder) {
  applyWindow({{"name", t("w")}, {"url", t("~/page.html")}});
  EXPECT_EQ(window("w")->url, "file://" + homeFolder() + "/page.html");
}

TEST_F(WebViewWindowsTest, PreferencesAreSharedAndTheCacheCleared) {
  applyWindow({{"name", t("a")}, {"loadsimagesautomatically", i(0)}, {"javaenabled", i(1)}});
  // The record was for window "a", but the values are held for all web views together. A
  // preference that no record named stays unset, so it can be told from one switched off.
  const auto& preferences = webViews().preferences();
  EXPECT_EQ(preferences[size_t(platform::WebPreference::LoadsImagesAutomatically)], false);
  EXPECT_EQ(preferences[size_t(platform::WebPreference::JavaEnabled)], true);
  EXPECT_EQ(preferences[size_t(platform::WebPreference::PluginsEnabled)], std::nullopt);
  // The key acts on its value, not on its mere presence: 0 clears nothing.
  apply({{"clearwebviewcache", i(0)}});
  EXPECT_EQ(webViews().cacheClearings(), 0);
  apply({{"clearwebviewcache", i(1)}});
  EXPECT_EQ(webViews().cacheClearings(), 1);
  EXPECT_EQ(webViews().storage().dataFolder, dataHomeFolder() + "/quillet/Fixture/");
  EXPECT_EQ(webViews().storage().cacheFolder, cacheHomeFolder() + "/quillet/Fixture/");
}

TEST_F(WebViewWindowsTest, InitialHeightIsTheContentOfATitledWindow) {
  applyWindow({{"name", t("w")}, {"stylelist", names({"titled"})}, {"initialheight", i(300)}, {"initialy", i(10)}});
  // The title bar is added for the titled style; the borderless window below gets exactly the 300
  // it asked for.
  EXPECT_EQ(window("w")->frame.height, 300 + HeadlessWebViews::kTitleBarHeight);
  // "initialy" fixes the top edge, so here the added title bar does not move it as it would when
  // only a height is given.
  EXPECT_EQ(window("w")->frame.y, 10);
  applyWindow({{"name", t("b")}, {"stylelist", names({"borderless"})}, {"initialheight", i(300)}});
  EXPECT_EQ(window("b")->frame.height, 300);
}

TEST_F(WebViewWindowsTest, DeletingKeepsTheJavaScriptOfTheName) {
  // All three values are stored in dictionaries keyed by window name, outside the window itself.
  // That is why they outlive the deletion below.
  applyWindow({{"name", t("w")},
               {"onloadjavascript", t("document.title")},
               {"onloadjavascriptdelay", ScriptValue::real(1.5)},
               {"javascripthandler", t("T")}});
  applyWindow({{"name", t("w")}, {"delete", i(1)}});
  EXPECT_FALSE(window("w"));
  EXPECT_EQ(windows().nameToJavaScriptDic.at("w"), "document.title");
  EXPECT_EQ(windows().nameToJavaScriptDelayDic.at("w"), 1.5);
  EXPECT_EQ(windows().nameToJavaScriptHandlerDic.at("w"), "T");
  applyWindow({{"name", t("w")}});
  EXPECT_TRUE(window("w"));
  // The window made again starts from the defaults and is hidden, like any first record without
  // "visible".
  EXPECT_FALSE(window("w")->visible);
}

TEST_F(WebViewWindowsTest, FramesSavedByNameComeBackAfterARelaunch) {
  // This has to be set before the windows are made; from then on each frame is saved under the
  // window's own name and "frameautosavename" is passed over.
  apply({{"autosaveandrestorewindowframebyname", i(1)}});
  applyWindow({{"name", t("w")}, {"x", i(40)}, {"y", i(60)}, {"width", i(300)}, {"height", i(200)}});
  applyWindow({{"name", t("other")}, {"frameautosavename", t("ignored")}});
  windows().flushSavedFrames();  // what the quit does
  relaunch();

  // Applied again before the window's record, so that the new window looks up the saved frame
  // under its name.
  apply({{"autosaveandrestorewindowframebyname", i(1)}});
  // A restored window is placed like an old one: from the saved 40, 60, 300 x 222, "initialx" and
  // "initialwidth" change nothing, while "width" makes it 320.
  applyWindow({{"name", t("w")}, {"initialx", i(500)}, {"initialwidth", i(900)}, {"width", i(320)}});
  // The saved height holds the default style's title bar.
  EXPECT_EQ(window("w")->frame, (Rect{40, 60, 320, 222}));
  // Without the setting, a window names its own frames.
  apply({{"autosaveandrestorewindowframebyname", i(0)}});
  applyWindow({{"name", t("n")}, {"frameusingname", t("w")}, {"frameautosavename", t("n-frame")}});
  EXPECT_EQ(window("n")->frame, (Rect{40, 60, 320, 222}));  // "w" saved its new width
  applyWindow({{"name", t("m")}, {"frameusingname", t("ignored")}});
  EXPECT_EQ(window("m")->frame.width, 640);  // "other" saved under its own name, not under "ignored"
}

TEST_F(WebViewWindowsTest, WindowCommands) {
  for (const char* name : {"a", "b", "c"}) applyWindow({{"name", t(name)}, {"visible", i(1)}});
  // With c hidden, the record saved below holds both states, and restoring can be seen to choose
  // between them.
  applyWindow({{"name", t("c")}, {"visible", i(0)}});
  // Brings the applet's record up to date; it has to run after the windows have changed and before
  // the record is read.
  app().appRecords().setValueTocurrentAppInfoDic();
  // Kept as a value of its own, since hiding the windows comes next and the saved visibility must
  // survive it.
  const ScriptValue saved = *findKey(app().appRecords().currentAppInfoDic(), "allWebViewWindowRecord");
  EXPECT_EQ(send("getWindowVisible", t("a")), i(1));
  EXPECT_EQ(send("getWindowVisible", t("c")), i(0));
  // An unknown name and a missing parameter both answer 0, the same as a hidden window, rather
  // than an error.
  EXPECT_EQ(send("getWindowVisible", t("nosuch")), i(0));
  EXPECT_EQ(send("getWindowVisible", std::nullopt), i(0));

  EXPECT_EQ(send("HideAllWindow", std::nullopt), std::nullopt);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(send("getWindowVisible", t(name)), i(0)) << name;

  EXPECT_EQ(send("WindowRestoreVisible", saved), std::nullopt);
  EXPECT_EQ(send("getWindowVisible", t("a")), i(1));
  EXPECT_EQ(send("getWindowVisible", t("b")), i(1));
  EXPECT_EQ(send("getWindowVisible", t("c")), i(0));  // not visible when saved: left hidden

  // An entry that is no record is ignored, even though its key names an existing window.
  send("WindowRestoreVisible", ScriptValue(ScriptRecord{{"c", t("not a record")}}));
  EXPECT_EQ(send("getWindowVisible", t("c")), i(0));
  // Without a saved record the command shows windows regardless of their earlier state, so c
  // appears too.
  send("WindowRestoreVisible", std::nullopt);
  EXPECT_EQ(send("getWindowVisible", t("c")), i(1));
}

TEST_F(WebViewWindowsTest, TheAppletsOwnRecordListsTheWindows) {
  // "activate" makes p both the key and the main window and shows it. Its height is recorded with
  // the title bar: 200 + 22 = 222.
  applyWindow({{"name", t("p")}, {"initialx", i(10)}, {"initialy", i(20)}, {"initialwidth", i(300)},
               {"initialheight", i(200)}, {"activate", i(1)}});
  applyWindow({{"name", t("q")}});
  // The record is built on request, so it must be refreshed after the last change to a window.
  app().appRecords().setValueTocurrentAppInfoDic();
  const ScriptRecord& me = app().appRecords().currentAppInfoDic();
  EXPECT_EQ(*findKey(me, "keyWindowName"), t("p"));
  EXPECT_EQ(*findKey(me, "mainWindowName"), t("p"));
  const ScriptValue& p = *findKey(findKey(me, "allWebViewWindowRecord")->record(), "p");
  EXPECT_EQ(p, ScriptValue(ScriptRecord{{"x", i(10)}, {"y", i(20)}, {"width", i(300)}, {"height", i(222)},
                                        {"visible", i(1)}, {"name", t("p")}}));
}

TEST_F(WebViewWindowsTest, MovesAndClosesReachTheScript) {
  quillet::testing::HandlerCalls recorded{app()};
  // Resizing is listed on purpose: the move below keeps the default 640 x 480, so no resize call
  // may come between the move and the close.
  apply({{"eventlist", names({"windowdidmove", "windowdidresize", "windowwillclose"})}});
  applyWindow({{"name", t("w")}, {"visible", i(1)}});
  // The window's first placement is reported too; those go first.
  quillet::testing::spinMainLoopFor(0.2);
  // Counting from zero lets the indexes 0 and 1 below mean the move and the close.
  recorded.calls.clear();
  auto* w = webViews().window("w");
  w->setFrame({5, 5, 640, 480});
  w->close();
  // Delivered from the main loop, after the window's own work is done.
  EXPECT_TRUE(recorded.calls.empty());
  // Fatal on a timeout, because the lines below index into the list.
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return recorded.calls.size() >= 2; }));
  EXPECT_EQ(recorded.calls[0].handler, "dowindowdidmove");
  EXPECT_EQ(recorded.calls[0].args, ScriptList{t("w")});
  EXPECT_EQ(recorded.calls[1].handler, "dowindowwillclose");
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(window("w"));  // closed windows stay, hidden
}

TEST_F(WebViewWindowsTest, OnLoadJavaScriptRunsOnceAfterTheNextLoad) {
  quillet::testing::HandlerCalls recorded{app()};
  // Both delays are 0, so the load handler and the script follow on the next turns of the main
  // loop instead of after a wait.
  apply({{"eventlist", names({"didfinishloadforframe", "javascriptresult"})}, {"didfinishloadforframedelay", i(0)}});
  applyWindow({{"name", t("w")},
               {"html", t("<title>T</title>")},
               {"javascript", t("1+1")},
               {"onloadjavascript", t("document.title")},
               {"onloadjavascriptdelay", i(0)}});
  auto* w = webViews().window("w");
  EXPECT_EQ(w->state().javaScripts, std::vector<std::string>{"1+1"});  // at once, before any load
  // The headless window does not report a finished load by itself here; this call stands for it.
  w->finishLoad();
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return !recorded.of("dodidfinishloadforframe").empty(); }));
  EXPECT_EQ(recorded.of("dodidfinishloadforframe")[0].args, ScriptList{t("w")});
  EXPECT_EQ(w->state().javaScripts, (std::vector<std::string>{"1+1", "document.title"}));
  // Running the script uses up both its text and its delay, which is what keeps it from running at
  // the next load.
  EXPECT_FALSE(windows().nameToJavaScriptDic.contains("w"));
  EXPECT_FALSE(windows().nameToJavaScriptDelayDic.contains("w"));

  w->finishLoad();
  // Waiting for the second load's handler gives a repeated script the chance to show up; the count
  // of 2 would prove little if checked at once.
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return recorded.of("dodidfinishloadforframe").size() == 2; }));
  EXPECT_EQ(w->state().javaScripts.size(), 2u);
  // No page here, so no result, and no result handler called.
  EXPECT_TRUE(recorded.of("dojavascriptresult").empty());
}

TEST_F(WebViewWindowsTest, PageCommandsAnswerForTheirWindow) {
  applyWindow({{"name", t("w")}, {"html", t("<p>Hello</p>")}});
  const struct {
    const char* command;
    std::optional<ScriptValue> parameter;
    // Three outcomes are kept apart: nullopt means no reply, for parameters that are too few or
    // not a list; a missing value means no such window or no answer from the page; 1 and 0 tell
    // whether the text was found. The search respects case, so "hello" does not match "Hello".
    std::optional<ScriptValue> reply;
  } cases[] = {
      {"doJavaScript", names({"w"}), std::nullopt},
      {"doJavaScript", names({"nosuch", "1+1"}), ScriptValue::missing()},
      {"doJavaScript", names({"w", "1+1"}), ScriptValue::missing()},  // no page here: no answer
      {"WebViewFindText", names({"w", "Hello"}), i(1)},
      {"WebViewFindText", names({"w", "hello"}), i(0)},
      {"WebViewFindText", names({"nosuch", "Hello"}), ScriptValue::missing()},
      {"WebViewFindText", t("w"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.command, c.parameter), c.reply) << c.command;
  // Of the three doJavaScript rows just one reached this page: the list without a script and the
  // one for another window ran nothing here.
  EXPECT_EQ(webViews().window("w")->state().javaScripts, std::vector<std::string>{"1+1"});
}

TEST_F(WebViewWindowsTest, SavePdfReadsItsItemsAndChoosesTheWindow) {
  // Asked before any window exists, so the error is the reply text itself.
  EXPECT_EQ(send("savePdf", t("/saved/x.pdf")), t("Error : WebView not found"));
  for (const char* name : {"a", "b", "c"}) applyWindow({{"name", t(name)}});
  // Makes b the key window, which is the one saved when the parameter names none.
  applyWindow({{"name", t("b")}, {"activate", i(1)}});
  using platform::PageFileFormat;
  using platform::PageSaving;
  // The items are path, media style, backgrounds, window name, width limit or region, and height
  // ratio. Backgrounds are printed for "PrintBackgrounds" but not for "no" or an empty item. An
  // item starting with braces is a region, in which a missing number is 0, as in "{{1, 2}, {3}}".
  // A ratio that is no number leaves the default. The extension picks the format without regard to
  // case; "jpeg", unlike "jpg", leaves the default format.
  const struct {
    ScriptValue parameter;
    ScriptValue reply;
    const char* window;  // the window whose page is saved, none when nothing is saved
    PageSaving saving;
    const char* mediaType;
  } cases[] = {
      // A text is the path alone: the key window, shown as the screen, with backgrounds.
      {t("/saved/x.pdf"), t(""), "b", {.path = "/saved/x.pdf"}, "screen"},
      {names({"/saved/x.png", "PRINT", "no", "a", "800", "1.5"}), t(""), "a",
       {.path = "/saved/x.png", .format = PageFileFormat::Png, .printBackgrounds = false, .widthLimit = 800, .heightRatio = 1.5}, "print"},
      // An empty media style leaves the page's as it was.
      {names({"/saved/x.TIFF", "", "PrintBackgrounds", "c", "{{10, 20}, {300, 200}}"}), t(""), "c",
       {.path = "/saved/x.TIFF", .format = PageFileFormat::Tiff, .region = Rect{10, 20, 300, 200}}, ""},
      {names({"/saved/x.jpg", "screen", "", "", "-5", "x"}), t(""), "b", {.path = "/saved/x.jpg", .format = PageFileFormat::Jpeg, .printBackgrounds = false, .widthLimit = -5}, "screen"},
      {names({"/saved/x.jpeg", "print", "", "", "{{1, 2}, {3}}"}), t(""), "b",
       {.path = "/saved/x.jpeg", .printBackgrounds = false, .region = Rect{1, 2, 3, 0}}, "print"},
      {names({"/saved/y.pdf", "print", "", "nosuch"}), t("Error : WebView not found"), nullptr, {}, ""},
      // No path: nothing to save.
      {names({"", "print"}), t(""), nullptr, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter.isList() ? args::text(c.parameter.list(), 0) : c.parameter.text());
    // Counts are taken for all windows, so a page saved from the wrong window is noticed as well
    // as one not saved.
    std::map<std::string, size_t> before;
    for (auto* window : webViews().windows()) before[window->state().name] = window->state().savings.size();
    EXPECT_EQ(send("savePdf", c.parameter), c.reply);
    for (auto* window : webViews().windows()) {
      const auto& state = window->state();
      // The null test comes first because rows that save nothing have no window name to compare
      // with.
      if (c.window && state.name == c.window) {
        ASSERT_EQ(state.savings.size(), before[state.name] + 1);
        EXPECT_EQ(state.savings.back(), c.saving);
        EXPECT_EQ(state.mediaType, c.mediaType);
        // Sets the medium back to empty, so that one row's medium cannot be mistaken for the
        // result of a later row.
        send("setMedia", names({"", state.name.c_str()}));
      } else {
        EXPECT_EQ(state.savings.size(), before[state.name]) << state.name;
      }
    }
  }
}

// The parameter is the medium alone, for all windows, or a list of medium and window name. The
// medium is lower-cased. An unknown window or a missing parameter changes nothing, while an empty
// medium is a real value and clears the setting.
TEST_F(WebViewWindowsTest, SetMediaNamesTheMediumOfOneWindowOrOfAll) {
  for (const char* name : {"a", "b"}) applyWindow({{"name", t(name)}});
  const struct {
    std::optional<ScriptValue> parameter;
    const char* a;
    const char* b;
  } steps[] = {
      {t("Print"), "print", "print"},
      {names({"screen", "a"}), "screen", "print"},
      {names({"tv", "nosuch"}), "screen", "print"},
      {std::nullopt, "screen", "print"},
      {names({""}), "", ""},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(send("setMedia", step.parameter), std::nullopt);
    EXPECT_EQ(webViews().window("a")->state().mediaType, step.a);
    EXPECT_EQ(webViews().window("b")->state().mediaType, step.b);
  }
}

TEST_F(WebViewWindowsTest, TheActivationPolicyTakesTheWindowsOutOfTheTaskbarAndBack) {
  auto& workspace = *app().platform().workspace;
  applyWindow({{"name", t("before")}});
  EXPECT_TRUE(window("before")->shownInTaskbar);
  // Regular stands between the two hiding policies, so the windows are seen to come back and to
  // leave again.
  const std::pair<platform::ActivationPolicy, bool> cases[] = {
      {platform::ActivationPolicy::Accessory, false},
      {platform::ActivationPolicy::Regular, true},
      {platform::ActivationPolicy::Prohibited, false},
  };
  for (const auto& [policy, shown] : cases) {
    workspace.setActivationPolicy(policy);
    // The policy's number makes a new window name for each row. The policy must reach windows made
    // after the change as well as the one made before it.
    const std::string later = "after " + std::to_string(int(policy));
    applyWindow({{"name", ScriptValue(later)}});
    EXPECT_EQ(window("before")->shownInTaskbar, shown) << int(policy);
    EXPECT_EQ(window(later)->shownInTaskbar, shown) << int(policy);
  }
}

TEST_F(WebViewWindowsTest, AWindowThatClosesItsPageEndsItOnTheCloseButtonOnly) {
  quillet::testing::HandlerCalls recorded{app()};
  apply({{"eventlist", names({"windowwillclose"})}});
  applyWindow({{"name", t("keeps")}, {"html", t("<p>a</p>")}, {"visible", i(1)}});
  applyWindow({{"name", t("ends")}, {"html", t("<p>b</p>")}, {"visible", i(1)}, {"shouldclosewithwindow", i(1)}});
  // Hiding through a record must not count as closing, even for a window with
  // "shouldclosewithwindow".
  applyWindow({{"name", t("ends")}, {"visible", i(0)}});
  EXPECT_TRUE(window("ends")->html);  // hidden by the script: the page stays
  applyWindow({{"name", t("ends")}, {"visible", i(1)}});
  webViews().window("keeps")->close();
  webViews().window("ends")->close();
  // Only closing is in the event list, so two calls mean that both windows have reported their
  // close.
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return recorded.calls.size() >= 2; }));
  EXPECT_EQ(recorded.calls[1].handler, "dowindowwillclose");
  EXPECT_EQ(window("keeps")->html, "<p>a</p>");
  // The text of the page is gone altogether, not merely empty, and the window now shows
  // about:blank.
  EXPECT_FALSE(window("ends")->html);
  EXPECT_EQ(webViews().window("ends")->pageURL(), "about:blank");
  // The window stays, and loads again.
  applyWindow({{"name", t("ends")}, {"html", t("<p>c</p>")}, {"visible", i(1)}});
  EXPECT_EQ(window("ends")->html, "<p>c</p>");
}

TEST_F(WebViewWindowsTest, TheRepresentedFileAndAddressAreSaidToHaveNoEffect) {
  std::vector<Diagnostic> said;
  // Collects the diagnostics in the order they are given, which the indexes below depend on.
  app().diagnostics().addListener([&](const Diagnostic& d) { said.push_back(d); });
  applyWindow({{"name", t("w")}, {"representedfilename", t("/tmp/a.txt")}, {"representedurl", t("https://a.test/")}});
  applyWindow({{"name", t("w")}, {"representedfilename", t("/tmp/b.txt")}});
  // The two records use these keys three times but give two messages: a key is reported the first
  // time, and "representedfilename" with another path is not reported again.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].kind, "no-effect");
  EXPECT_NE(said[0].message.find("\"representedfilename\""), std::string::npos);
  EXPECT_NE(said[1].message.find("\"representedurl\""), std::string::npos);
}
