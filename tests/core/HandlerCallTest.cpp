/*
 * Runs Lua handlers of a test applet and checks what they leave behind: the handler result in the
 * settings, the log lines and the script files on disk. callScriptHandler goes to a handler by
 * name, while callEventHandler first passes a gate made of eventDic and disableEventDic. The main
 * script stays loaded between calls, and a change of its file is noticed only at certain moments,
 * so the order of writing, turning the main loop and calling matters in the MainScript tests. Each
 * test builds its own applet, so no script state passes from one to the next.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/AppRecords.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "core/engine/ScriptEngine.h"
#include "library/FileIO.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

TEST(HandlerCall, SelectMenuItemGetsFourArguments) {
  TestApplet t;
  // The "*" entry lets every event through the gate; the callEventHandler call at the end of the
  // test relies on it.
  t.app().scriptCaller().eventDic = {{"*", "1"}};
  t.app().callScriptHandler("doDescribe", {ScriptValue("Open"), ScriptValue::integer(3)});
  // A copy of the result, so the list referred to below stays valid when the later event call
  // replaces handlerResult.
  auto r = t.app().settings().handlerResult;
  ASSERT_TRUE(r && r->isList());
  const auto& l = r->list();
  EXPECT_EQ(l[0], ScriptValue("Open"));
  EXPECT_EQ(l[1], ScriptValue::integer(3));
  // The number reaches Lua as an integer, not as a float. Two arguments were passed and four
  // arrive: the caller adds the two tables checked next.
  EXPECT_EQ(l[2], ScriptValue("integer"));
  EXPECT_EQ(l[3], ScriptValue("table"));
  EXPECT_EQ(l[4], ScriptValue("table"));
  EXPECT_EQ(l[5], ScriptValue(t.mainScriptPath()));
  EXPECT_EQ(l[6], ScriptValue::integer(4));
  // Through the gate, the event reaches doselectmenuitem.
  EXPECT_TRUE(t.app().scriptCaller().callEventHandler("selectmenuitem", {ScriptValue("Open"), ScriptValue::integer(3)}));
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("Open"));
}

// Every call gets the applet's own record as it is now and as its own table: what a handler
// writes into it is gone at the next call, and a change of the windows or the status item shows.
TEST(HandlerCall, EachCallGetsItsOwnFreshCopyOfTheAppletsRecord) {
  const std::string source = R"(
    function doLook(activeApp, me)
      local names = me.allWebViewWindowNameList
      local seen = {me.menuBarItemVisible, me.mark or "unmarked", names[1] or "no window"}
      me.mark = "marked"
      names[1] = "renamed by the handler"
      return {result = seen}
    end
  )";
  TestApplet t("Fixture.app", &source);
  std::vector<WindowFacts> windows;
  bool visible = false;
  auto& records = t.app().appRecords();
  // Both sources read the local variables by reference at the moment of a call, so assigning to
  // windows or visible is all it takes to change the record of the next call.
  records.windowSource = [&] { return windows; };
  records.statusItemVisible = [&] { return visible; };
  const WindowFacts panel{"panel", {10, 20, 300, 200}, true, true, false};
  // The repeated rows matter: if the table were reused, the second call of a pair would see
  // "marked" or the renamed window instead of the fresh values. The last row shows that a closed
  // window also leaves the list.
  const struct {
    std::vector<WindowFacts> windows;
    bool visible;
    const char* firstWindow;
  } calls[] = {
      {{}, false, "no window"}, {{}, false, "no window"}, {{panel}, true, "panel"}, {{panel}, true, "panel"}, {{}, true, "no window"},
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    windows = calls[i].windows;
    visible = calls[i].visible;
    EXPECT_EQ(t.callForResult("doLook"),
              ScriptValue(ScriptList{ScriptValue::integer(calls[i].visible ? 1 : 0), ScriptValue("unmarked"),
                                     ScriptValue(calls[i].firstWindow)}));
  }
}

TEST(HandlerCall, HandlerNamesAreSanitisedAndCaseInsensitive) {
  TestApplet t;
  EXPECT_EQ(ScriptCaller::sanitizedHandlerName("doHotKeymy-key"), "doHotKeymy_key");
  // Replacement goes by character, not by byte: the é takes two bytes in UTF-8 but becomes one
  // underscore, and the space becomes the other.
  EXPECT_EQ(ScriptCaller::sanitizedHandlerName("doé x"), "do__x");
  EXPECT_EQ(t.callForResult("doHotKeymy-key"), ScriptValue("hot"));
  EXPECT_EQ(t.callForResult("DOHOTKEYMY_KEY"), ScriptValue("hot"));
}

TEST(EventGate, MissingHandlerIsSwitchedOffSilentlyWhileAllEventsAreOn) {
  TestApplet t;
  auto& caller = t.app().scriptCaller();
  // True means that the gate let the event through, not that a handler ran. This first call finds
  // no handler and enters the event in disableEventDic, so the second one is stopped at the gate.
  EXPECT_TRUE(caller.callEventHandler("clickmenubaritem", {}));
  EXPECT_TRUE(t.logLines.empty());
  EXPECT_TRUE(caller.disableEventDic.contains("clickmenubaritem"));
  EXPECT_FALSE(caller.callEventHandler("clickmenubaritem", {}));
  // Another event whose handler exists keeps working, and its count drops back after the call.
  EXPECT_TRUE(caller.callEventHandler("selectmenuitem", {ScriptValue("x"), ScriptValue::integer(1)}));
  EXPECT_FALSE(caller.disableEventDic.contains("selectmenuitem"));
}

TEST(EventGate, ExplicitEventListLogsEveryMissingHandlerCall) {
  TestApplet t;
  // A list of named events takes the place of the wildcard, which closes the gate to
  // selectmenuitem. Keys and event names are given in mixed case here and still match.
  t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"EventList", ScriptValue(ScriptList{ScriptValue("ClickMenuBarItem")})}}));
  auto& caller = t.app().scriptCaller();
  EXPECT_FALSE(caller.isDoEvent("selectmenuitem"));
  // With an explicit list the missing handler is not switched off: both calls pass the gate and
  // each leaves its own log line.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(caller.callEventHandler("clickmenubaritem", {}));
  ASSERT_EQ(t.logLines.size(), 2u);
  EXPECT_TRUE(t.logLines[0].starts_with("Script error -1708 in doclickmenubaritem: "))
      << t.logLines[0];
  EXPECT_NE(t.logLines[0].find("the AppleEvent was not handled by any handler"), std::string::npos);
  // "*" enables everything again, except what was switched off.
  caller.disableEventDic["reopen"] = "reopen";
  t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"eventlist", ScriptValue(ScriptList{ScriptValue("*")})}}));
  EXPECT_TRUE(caller.isDoEvent("selectmenuitem"));
  EXPECT_FALSE(caller.isDoEvent("reopen"));
}

TEST(HandlerCall, ScriptErrorsAreLoggedWithTheirOwnNumber) {
  TestApplet t;
  // A value set beforehand, to show whether the failing call touches the result.
  t.app().settings().handlerResult = ScriptValue("before");
  t.app().callScriptHandler("doFail", {});
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("before"));  // a failed call changes nothing
  ASSERT_EQ(t.logLines.size(), 1u);
  // An error the script raised with its own number is its own message, without a traceback.
  EXPECT_EQ(t.logLines[0], "Script error 42 in doFail: the fixture failed on purpose");
  t.app().callScriptHandler("doLuaError", {});
  ASSERT_EQ(t.logLines.size(), 2u);
  // A Lua error names its place beside the handler and is followed by Lua's traceback.
  EXPECT_TRUE(t.logLines[1].starts_with("Script error -2700 in doLuaError (main.scpt:")) << t.logLines[1];
  EXPECT_NE(t.logLines[1].find("\nstack traceback:\n"), std::string::npos) << t.logLines[1];
  EXPECT_NE(t.logLines[1].find("in function 'doLuaError'"), std::string::npos) << t.logLines[1];
  // With logging off nothing is written.
  t.app().scriptCaller().isLogScriptError = 0;
  t.app().callScriptHandler("doFail", {});
  EXPECT_EQ(t.logLines.size(), 2u);
}

TEST(HandlerCall, ResultKindsDecideWhatChanges) {
  TestApplet t;
  t.app().settings().handlerResult = ScriptValue("kept");
  // What doReturnList gives back leaves the earlier result standing, while what doReturnText gives
  // back empties it. A value in handlerResult is therefore no proof that the latest call produced
  // it.
  t.app().callScriptHandler("doReturnList", {});
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("kept"));
  t.app().callScriptHandler("doReturnText", {});
  EXPECT_FALSE(t.app().settings().handlerResult);
}

TEST(MainScript, ReloadsWhenTheFileIsReplaced) {
  TestApplet t;
  // The fixture's own doReturnText yields no result, so any value seen later must come from a
  // replaced file.
  EXPECT_EQ(t.callForResult("doReturnText"), std::nullopt);
  t.replaceMainScript("function doReturnText() return {result = 'new'} end\n");
  EXPECT_EQ(t.callForResult("doReturnText"), ScriptValue("new"));
  // Rewritten within the same second with the same size: still seen.
  t.replaceMainScript("function doReturnText() return {result = 'neu'} end\n");
  EXPECT_EQ(t.callForResult("doReturnText"), ScriptValue("neu"));
}

TEST(MainScript, AChangeIsSeenFromTheNextMainLoopIterationAndAtQuit) {
  TestApplet t;
  EXPECT_EQ(t.callForResult("doReturnText"), std::nullopt);
  // Written behind the loop's back: calls in the same iteration go on with the loaded script.
  ASSERT_TRUE(writeFileAtomically(t.mainScriptPath(), "function doReturnText() return {result = 'new'} end\n"));
  EXPECT_EQ(t.callForResult("doReturnText"), std::nullopt);
  // One pass of the default main context, without waiting for events. It ends the iteration in
  // which the file was last looked at, so the next call looks again.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(t.callForResult("doReturnText"), ScriptValue("new"));
  // Storing before a quit looks at the file however recent the last look: an edit made in the
  // meantime is not overwritten with the loaded script.
  const std::string edited = "function doReturnText() return {result = 'edited'} end\n";
  ASSERT_TRUE(writeFileAtomically(t.mainScriptPath(), edited));
  // The release has to come first: it drops the loaded script because the file differs. Storing
  // straight away would write the old script over the edit.
  t.app().scriptCaller().releaseMainScriptIfChanged();
  t.app().scriptCaller().storeMainScript();
  EXPECT_EQ(t.readMainScript(), edited);
}

TEST(MainScript, PropertiesSurviveStoreAndReload) {
  TestApplet t;
  const std::string source = t.readMainScript();
  // Two runs bring the count to 2 in memory; storing writes it into a block behind the source.
  t.callForResult("doRun");
  t.callForResult("doRun");
  ASSERT_TRUE(t.app().scriptCaller().storeMainScript());
  const std::string stored = t.readMainScript();
  EXPECT_TRUE(stored.starts_with(source));  // the source is kept byte for byte
  // The applet's own write is no change of the script: it goes on with the same values.
  EXPECT_EQ(t.callForResult("doGetCount"), ScriptValue::integer(2));
  t.callForResult("doRun");
  ASSERT_TRUE(t.app().scriptCaller().storeMainScript());
  const std::string again = t.readMainScript();
  EXPECT_TRUE(again.starts_with(source));
  // The sizes can be compared because the counts 2 and 3 both have one digit. A count of 10 would
  // make the block longer even though it is replaced correctly.
  EXPECT_EQ(again.size(), stored.size());  // one block, replaced, not appended
  EXPECT_EQ(t.callForResult("doGetCount"), ScriptValue::integer(3));
}

TEST(MainScript, LoadFailuresAreLoggedOncePerVersion) {
  const std::string broken = "function doRun()\n  return {\nend\n";
  TestApplet t("Fixture.app", &broken);
  for (int i = 0; i < 3; ++i) t.app().callScriptHandler("doRun", {});
  ASSERT_EQ(t.logLines.size(), 1u);
  EXPECT_NE(t.logLines[0].find("main.scpt:3:"), std::string::npos) << t.logLines[0];
  // This version compiles but raises an error while its top level runs. It is a new version, so it
  // gets one line of its own, two in all.
  t.replaceMainScript("error('fails while loading')\n");
  t.app().callScriptHandler("doRun", {});
  t.app().callScriptHandler("doRun", {});
  ASSERT_EQ(t.logLines.size(), 2u);
  EXPECT_NE(t.logLines[1].find("fails while loading"), std::string::npos);
  t.replaceMainScript("function doRun() return {result = 1} end\n");
  EXPECT_EQ(t.callForResult("doRun"), ScriptValue::integer(1));
}

TEST(MainScript, MissingScriptDoesNothing) {
  TestApplet t;
  std::filesystem::remove(t.mainScriptPath());
  t.app().callScriptHandler("doRun", {});
  EXPECT_TRUE(t.logLines.empty());
  // Without a file there is nothing loaded to store, and the false answer says so.
  EXPECT_FALSE(t.app().scriptCaller().storeMainScript());
}

TEST(HandlerCall, CommandsFromInsideAHandlerRunNested) {
  TestApplet t;
  EXPECT_EQ(t.callForResult("doCallNested"), ScriptValue::integer(1));
  EXPECT_FALSE(t.app().settings().isDebugLog);  // the nested handler's settings were applied
}

TEST(HandlerCall, BadValuesFromTheScriptNeverCrash) {
  // Each handler returns something awkward to convert. doShared builds only 81 tables, but each
  // holds the one before it twice, so copying it out as a tree would give 2 to the power of 80
  // leaves: a limit on depth alone would not stop that.
  const std::string script = R"(
    function doCyclic() local t = {} t.self = t return {result = t} end
    function doDeep() local t = {} local c = t for i = 1, 10000 do c[1] = {} c = c[1] end return {result = t} end
    function doShared() local t = {1} for i = 1, 80 do t = {t, t} end return {result = t} end
    function doHuge() return {result = string.rep("x", 16 * 1024 * 1024)} end
    function doBadUtf8() return {result = "a\xff\xfeb"} end
    function doThread() return {result = coroutine.create(function() end)} end
    function doOpaque() return {result = function() return 7 end} end
    function doApply(f) return {result = f()} end
    function doIndexErr() setmetatable(_G, {__index = function() error("no") end}) return {result = 1} end
  )";
  TestApplet t("Fixture.app", &script);
  EXPECT_EQ(t.callForResult("doCyclic"), std::nullopt);
  EXPECT_EQ(t.callForResult("doDeep"), std::nullopt);
  EXPECT_EQ(t.callForResult("doShared"), std::nullopt);
  auto huge = t.callForResult("doHuge");
  ASSERT_TRUE(huge && huge->isText());
  EXPECT_EQ(huge->text().size(), 16u * 1024 * 1024);
  // The bytes FF and FE each become a replacement character of their own. The expected literal is
  // split before the "b" because C++ would otherwise read it as another hexadecimal digit of the
  // escape.
  EXPECT_EQ(t.callForResult("doBadUtf8"), ScriptValue("a\xEF\xBF\xBD\xEF\xBF\xBD" "b"));
  EXPECT_EQ(t.callForResult("doThread"), std::nullopt);
  auto fn = t.callForResult("doOpaque");
  ASSERT_TRUE(fn && fn->kind() == ScriptValue::Kind::Opaque);
  // A function has no counterpart among script values, so it travels as an opaque one. Passed back
  // in, it is the same function again, and calling it gives 7.
  EXPECT_EQ(t.callForResult("doApply", {*fn}), ScriptValue::integer(7));  // handed back unchanged
  // From this call on, the metatable stays on the script's globals and raises an error for a
  // missing name, so the cases that do not expect it have to come earlier.
  EXPECT_EQ(t.callForResult("doIndexErr"), ScriptValue::integer(1));
  EXPECT_EQ(t.callForResult("doCyclic"), std::nullopt);  // raw look-ups ignore the broken metatable
}

TEST(HandlerCall, AScriptThatTakesTooMuchMemoryFailsAlone) {
  // One step already asks for 64 KiB times 1024, which is 64 MiB and more than the lowered limit,
  // so the first round of the loop fails.
  const std::string script = R"(
    function doGreedy() local block, t = string.rep("y", 1 << 16), {} for i = 1, 1e9 do t[i] = string.rep(block, 1 << 10) end end
    function doSmall() return {result = "fine"} end
  )";
  TestApplet t("Fixture.app", &script);
  // A limit of 32 MB instead of 512: the script reaches it the same way, sooner.
  const size_t limit = setScriptMemoryLimit(size_t(32) << 20);
  t.callForResult("doGreedy");
  setScriptMemoryLimit(limit);
  ASSERT_FALSE(t.logLines.empty());
  EXPECT_NE(t.logLines.back().find("not enough memory"), std::string::npos) << t.logLines.back();
  EXPECT_EQ(t.callForResult("doSmall"), ScriptValue("fine"));
}

TEST(InitScript, RunsOnceAndStoresItsProperties) {
  TestApplet t;
  const std::string initPath = t.bundlePath() + "/Contents/Resources/Scripts/init.scpt";
  { std::ofstream(initPath) << "property.runs = property.runs or 0\nfunction doInit() property.runs = property.runs + 1 end\n"; }
  // Each of the two calls runs doInit. The count gets from 1 to 2 because the property is stored
  // in init.scpt, where the text is looked up below.
  t.app().scriptCaller().runInitScript();
  t.app().scriptCaller().runInitScript();
  std::ifstream in(initPath);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[\"runs\",2]"), std::string::npos) << text;
  // After a service request the init script no longer runs.
  t.app().scriptCaller().countServiceRequest();
  t.app().scriptCaller().runInitScript();
  // A third run would have stored 3, so the unchanged 2 shows that a single counted request is
  // enough to hold the script back.
  std::ifstream again(initPath);
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(again)), {}).find("[\"runs\",2]"), std::string::npos);
}

TEST(ServiceCount, SaturatesInsteadOfWrapping) {
  TestApplet t;
  // More requests than one byte can count: wrapping would give 300 - 256 = 44, and exactly 256
  // requests would look like none, which would let the init script run again.
  for (int i = 0; i < 300; ++i) t.app().scriptCaller().countServiceRequest();
  EXPECT_EQ(t.app().scriptCaller().runServiceCount(), 255);
}

TEST(CorrectPath, KeepsExistingPathsAndMarksFolders) {
  TestApplet t;
  const std::string folder = t.bundlePath() + "/Contents/Resources";
  const std::string file = t.mainScriptPath();
  // Four paths go in and three come out, in the same order. The folder gains a slash, the missing
  // file is dropped, and the bundle, though a folder on disk, is left without a slash just like
  // the plain file.
  ScriptList in{ScriptValue(folder), ScriptValue(folder + "/missing.txt"), ScriptValue(file), ScriptValue(t.bundlePath())};
  EXPECT_EQ(ScriptCaller::correctPath(in),
            (ScriptList{ScriptValue(folder + "/"), ScriptValue(file), ScriptValue(t.bundlePath())}));
}
