/*
 * Runs a real applet in a child process, sends it JSON requests and checks the events, answers,
 * exit code and files that result. Most tests feed the applet a record, either as the return value
 * of its doReturn handler or through the result op, and then read the state to see which timer,
 * setting or handler result changed. Handlers started by a timer or at launch run on their own
 * schedule, so tests wait for an event or for the exit before they look at the effects.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "library/FileIO.h"
#include "support/AppletProcess.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using nlohmann::json;
using quillet::testing::AppletProcess;

namespace {

// Sees only the events read so far, so the caller first waits for the event or exit it cares
// about. The names come in call order and in lower case, which is why doQuit is looked up as
// doquit.
std::vector<std::string> calledHandlers(const AppletProcess& p) {
  std::vector<std::string> names;
  for (const auto& e : p.events)
    if (e["event"] == "call") names.push_back(e["handler"]);
  return names;
}

// The delayed start event's handler returns nothing, which clears the handler result: tests
// that look at the result wait for it first.
void waitUntilStarted(AppletProcess& p) { ASSERT_TRUE(p.waitForReturn("dorunwithnoservicenoopenfilenoopenurl")); }

json state(AppletProcess& p) { return p.request({{"op", "state"}})["state"]; }

// The record takes the path of a handler's return value: it is the only argument to doReturn,
// which gives it back. json::array keeps it one argument, so the list {1, 2} travels as [[1,2]]
// and not as two arguments.
json applyRecord(AppletProcess& p, json record) {
  return p.request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
}

}  // namespace

TEST(Lifecycle, StartsWithInitRunAndTheDelayedStartEvent) {
  AppletProcess p("Lifecycle.app");
  ASSERT_TRUE(p.waitForReturn("dorunwithnoservicenoopenfilenoopenurl"));
  EXPECT_EQ(calledHandlers(p), (std::vector<std::string>{"doinit", "dorun", "dorunwithnoservicenoopenfilenoopenurl"}));
  // Every handler gets its own arguments followed by the two records.
  const auto& call = p.events[0];
  // events[0] is the doinit call, which has no arguments of its own, so the two records are all it
  // gets and index 1 is the second of them.
  ASSERT_EQ(call["args"].size(), 2u);
  EXPECT_TRUE(call["args"][1].contains("scriptPath"));
  EXPECT_EQ(state(p)["phase"], "running");
}

TEST(Lifecycle, QuitRunsDoQuitStoresPropertiesAndEnds) {
  AppletProcess p("Lifecycle.app");
  const std::string before = quillet::readWholeFile(p.mainScriptPath()).value();
  EXPECT_TRUE(p.request({{"op", "quit"}})["ok"]);
  ASSERT_EQ(p.waitForExit(), 0);
  ASSERT_FALSE(p.events.empty());
  EXPECT_EQ(p.events.back()["event"], "quit");
  EXPECT_EQ(calledHandlers(p).back(), "doquit");
  const std::string after = quillet::readWholeFile(p.mainScriptPath()).value();
  // The old text must survive as an exact prefix: the properties go after the script and leave its
  // lines alone.
  EXPECT_TRUE(after.starts_with(before));
  EXPECT_NE(after.find("[\"quits\",1]"), std::string::npos) << after;
}

TEST(Lifecycle, QuitTimerEndsTheAppletAndRestartsWithANewInterval) {
  AppletProcess p("Lifecycle.app");
  applyRecord(p, {{"quitaftersec", 30}});
  EXPECT_EQ(state(p)["timers"]["quit"]["interval"], 30.0);
  applyRecord(p, {{"QuitAfterSec", 0}});  // 0 is ignored and does not stop the timer
  EXPECT_EQ(state(p)["timers"]["quit"]["interval"], 30.0);
  applyRecord(p, {{"quitaftersec", 0.2}});
  ASSERT_EQ(p.waitForExit(), 0);
  EXPECT_EQ(calledHandlers(p).back(), "doquit");
}

TEST(Lifecycle, IdleTimerStartsStopsAndReadsText) {
  AppletProcess p("Lifecycle.app");
  applyRecord(p, {{"IdleSec", 0.02}});
  ASSERT_TRUE(p.waitForReturn("doidle"));
  ASSERT_TRUE(p.waitForReturn("doidle"));
  // Text that reads as a number counts as that number, so "2.5" gives the interval 2.5 both in the
  // timer and in the settings.
  applyRecord(p, {{"idlesec", "2.5"}});
  EXPECT_EQ(state(p)["timers"]["idle"]["interval"], 2.5);
  EXPECT_EQ(state(p)["settings"]["idleSec"], 2.5);
  // For the idle timer 0 means stop, whereas the quit timer ignores it.
  applyRecord(p, {{"idlesec", 0}});
  EXPECT_TRUE(state(p)["timers"]["idle"].is_null());
}

TEST(Lifecycle, NamedTimersCarryUserInfoRestartAndCancel) {
  AppletProcess p("Lifecycle.app");
  applyRecord(p, {{"doaftersec", {{"handler", "check"}, {"sec", 0.1}, {"userinfo", 7}}}});
  // The handler name is the prefix doaftersec followed by the timer's name; the two adjacent
  // literals join into doafterseccheck.
  auto fired = p.waitForReturn("doaftersec" "check");
  ASSERT_TRUE(fired);
  // The outer result is what the handler returned, a record, and the inner one is that record's
  // own result entry, here the user information 7.
  EXPECT_EQ((*fired)["result"]["result"], 7);
  EXPECT_TRUE(state(p)["timers"]["afterSec"].empty());  // it does not start again by itself

  // Without user information the handler gets the missing value.
  applyRecord(p, {{"doaftersec", {{"handler", "check"}, {"sec", 0.05}}}});
  fired = p.waitForReturn("doaftersec" "check");
  ASSERT_TRUE(fired);
  EXPECT_EQ((*fired)["result"]["result"], json({{"$", "missing"}}));

  // A pending timer restarts with a new countdown, and 0 cancels it.
  applyRecord(p, {{"doaftersec", {{"handler", "check"}, {"sec", 60}}}});
  EXPECT_EQ(state(p)["timers"]["afterSec"]["check"]["interval"], 60.0);
  applyRecord(p, {{"doaftersec", {{"handler", "check"}, {"sec", 0}}}});
  EXPECT_TRUE(state(p)["timers"]["afterSec"].empty());
}

TEST(Lifecycle, EventListReplacesTheGate) {
  AppletProcess p("Lifecycle.app");
  applyRecord(p, {{"eventlist", {"SelectMenuItem"}}});
  EXPECT_EQ(state(p)["gate"]["eventDic"], json({{"selectmenuitem", "selectmenuitem"}}));
  applyRecord(p, {{"eventlist", json::array()}});  // an empty list changes nothing
  EXPECT_EQ(state(p)["gate"]["eventDic"], json({{"selectmenuitem", "selectmenuitem"}}));
}

TEST(Lifecycle, ResultKindsAndHandlerResult) {
  AppletProcess p("Lifecycle.app");
  waitUntilStarted(p);
  applyRecord(p, {{"result", "kept"}, {"logapplescripterror", 1}});
  EXPECT_EQ(state(p)["handlerResult"], "kept");
  applyRecord(p, {1, 2});  // a non-empty list changes nothing
  EXPECT_EQ(state(p)["handlerResult"], "kept");
  applyRecord(p, "text");  // a single value reads as the empty record
  EXPECT_TRUE(state(p)["handlerResult"].is_null());
  // The result op applies a record without running a handler. The tagged object stands for a
  // constant and must come back from the state unchanged.
  EXPECT_TRUE(p.request({{"op", "result"}, {"record", {{"result", {{"$", "constant"}, {"code", "abcd"}}}}}})["ok"]);
  EXPECT_EQ(state(p)["handlerResult"], json({{"$", "constant"}, {"code", "abcd"}}));
}

TEST(Lifecycle, HugeResultsNeitherCrashNorStall) {
  AppletProcess p("Lifecycle.app");
  waitUntilStarted(p);
  p.request({{"op", "call"}, {"handler", "doBigRecord"}});
  EXPECT_EQ(state(p)["handlerResult"], "big");
  p.request({{"op", "call"}, {"handler", "doDeepList"}});
  EXPECT_EQ(state(p)["phase"], "running");
}

TEST(ControlChannel, BadLinesAnswerErrorsAndChangeNothing) {
  AppletProcess p("Lifecycle.app");
  const json bad[] = {
      {{"op", "nope"}},
      {{"noop", 1}},
      {{"op", "call"}},
      {{"op", "call"}, {"handler", 5}},
      {{"op", "call"}, {"handler", "doReturn"}, {"args", "x"}},
      {{"op", "result"}, {"record", {{"$", "opaque"}}}},
      {{"op", "send"}, {"class", "Debu"}, {"id", "xx"}},
      {{"op", "send"}, {"class", "Nope"}, {"id", "Nope"}},
      {{"op", "set"}, {"pointer", "x"}},
  };
  // All the requests go to one process, so each one after the first also checks that the error
  // before it left the channel in working order.
  for (const auto& request : bad) {
    json answer = p.request(request);
    EXPECT_EQ(answer["ok"], false) << request.dump();
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_EQ(state(p)["phase"], "running");
}

TEST(ControlChannel, SendsCommandsAndSetsHeadlessFacts) {
  AppletProcess p("Lifecycle.app");
  waitUntilStarted(p);
  p.request({{"op", "set"},
             {"applications", {{{"name", "Files"}, {"bundleIdentifier", "org.gnome.Nautilus"}, {"processIdentifier", 77},
                                {"path", "/usr/share/applications/org.gnome.Nautilus.desktop"}}}},
             {"active", "org.gnome.Nautilus"},
             {"pointer", {10.7, 20.2}},
             {"modifiers", {"shift", "control", "mouseButtonLeft"}}});
  json reply = p.request({{"op", "send"}, {"class", "Info"}, {"id", "AApp"}})["reply"];
  EXPECT_EQ(reply["bundleIdentifier"], "org.gnome.Nautilus");
  EXPECT_EQ(reply["processIdentifier"], 77);
  // 10.7 becomes 10: the fraction is cut off, as rounding would give 11.
  EXPECT_EQ(reply["cursorX"], 10);
  EXPECT_EQ(reply["modifierKeyList"], json({"control", "shift", "mouseButtonLeft"}));
  p.request({{"op", "set"}, {"active", nullptr}});
  EXPECT_EQ(p.request({{"op", "send"}, {"class", "Info"}, {"id", "AApp"}})["reply"], json({{"$", "missing"}}));
  // The same command under both spellings of its class; an empty reply has no "reply".
  for (const char* cls : {"QlEt", "QLET"}) {
    // Each pass sends its own class name as the result, so the second pass cannot succeed on the
    // value left by the first.
    json answer = p.request({{"op", "send"}, {"class", cls}, {"id", "Hndl"}, {"param", {{"result", cls}}}});
    EXPECT_FALSE(answer.contains("reply"));
    EXPECT_EQ(state(p)["handlerResult"], cls);
  }
  EXPECT_FALSE(p.request({{"op", "send"}, {"class", "QleT"}, {"id", "Hndl"}})["ok"]);
}

TEST(Lifecycle, TheStoreLoadsAtStartAndIsSavedAtQuitUnlessDoQuitSaysNot) {
  // Each run counts itself in the store; the second run's doquit turns the save off.
  const std::string script = R"(
    function doRun()
      quillet.DictsetValue{"prefs", "runs", quillet.DictgetValue{"prefs", "runs", 0} + 1}
      quillet.DictsetValue{"tmp_cache", "k", 1}
    end
    function doQuit()
      if quillet.DictgetValue{"prefs", "runs"} == 2 then return {savedict = 0} end
    end
  )";
  const std::string config = quillet::testing::makeTemporaryFolder();
  auto runOnce = [&] {
    AppletProcess p({.fixture = "Fixture.app", .mainScript = &script, .configFolder = config});
    EXPECT_TRUE(p.waitForReturn("dorun"));
    json runs = p.request({{"op", "send"}, {"class", "Dict"}, {"id", "GetV"}, {"param", {"prefs", "runs"}}})["reply"];
    json cached = p.request({{"op", "send"}, {"class", "Dict"}, {"id", "GetV"}, {"param", {"tmp_cache", "k"}}})["reply"];
    EXPECT_EQ(cached, 1);
    p.request({{"op", "quit"}});
    EXPECT_EQ(p.waitForExit(), 0);
    return runs;
  };
  // The first run counts 0 + 1 = 1 and saves it. The second counts 1 + 1 = 2 but returns savedict
  // 0, so 1 stays on disk. The third therefore reaches 2 again; had the second saved, it would be
  // 3.
  EXPECT_EQ(runOnce(), 1);
  EXPECT_EQ(runOnce(), 2);  // not saved
  EXPECT_EQ(runOnce(), 2);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config + "/quillet")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"test.quillet.fixture.plist"});  // no journal after a clean quit
  std::filesystem::remove_all(config);
}

TEST(Lifecycle, SignalsQuitInOrderAndASecondSignalEndsAtOnce) {
  {
    AppletProcess p("Lifecycle.app");
    ASSERT_TRUE(p.waitForReturn("dorun"));
    kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.waitForExit(), 0);
    EXPECT_EQ(calledHandlers(p).back(), "doquit");
  }
  {
    AppletProcess p("Lifecycle.app");
    p.request({{"op", "call"}, {"handler", "doMakeSlow"}});
    kill(p.pid(), SIGINT);
    // The second signal must arrive during the orderly quit, so the test first waits until doquit
    // has been called.
    ASSERT_TRUE(p.waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doquit"; }));
    kill(p.pid(), SIGHUP);
    EXPECT_EQ(p.waitForExit(10), 1);  // long before the 30-second sleep in doquit ends
  }
}

TEST(Lifecycle, ClosingTheControlInputQuits) {
  AppletProcess p("Lifecycle.app");
  p.closeInput();
  EXPECT_EQ(p.waitForExit(), 0);
}

TEST(Executable, RefusesBrokenBundlesAndRunsThroughABundleLink) {
  namespace fs = std::filesystem;
  const std::string root = quillet::testing::makeTemporaryFolder();
  // The parentheses make the redirections cover the whole command, pipelines included. std::system
  // returns a wait status, from which WEXITSTATUS takes the exit code.
  auto run = [&](const std::string& cmd) { return WEXITSTATUS(std::system(("(" + cmd + ") >/dev/null 2>&1 </dev/null").c_str())); };
  EXPECT_EQ(run(std::string(quillet::testing::quilletBinary()) + " run " + root + "/Missing.app"), 2);
  fs::create_directories(root + "/Broken.app/Contents");
  { std::ofstream(root + "/Broken.app/Contents/Info.plist") << "<plist><dict><key>x"; }
  EXPECT_EQ(run(std::string(quillet::testing::quilletBinary()) + " run " + root + "/Broken.app"), 2);
  EXPECT_EQ(run(std::string(quillet::testing::quilletBinary()) + " --version"), 0);
  EXPECT_EQ(run(std::string(quillet::testing::quilletBinary()) + " run --backend nope x"), 2);

  // Started as Contents/MacOS/<name>, the program runs the bundle around it.
  fs::copy(fs::path(quillet::testing::fixturesFolder()) / "Lifecycle.app", root + "/Lifecycle.app", fs::copy_options::recursive);
  // A word, a negative number, a number with a unit and an empty value must all be refused. The
  // quotes around the limit let the empty one reach the program as an argument of its own.
  for (const char* limit : {"nope", "-1", "2s", ""})
    EXPECT_EQ(run(std::string(quillet::testing::quilletBinary()) + " run --time-limit '" + limit + "' " + root + "/Lifecycle.app"), 2) << limit;
  fs::create_directories(root + "/Lifecycle.app/Contents/MacOS");
  fs::create_symlink(quillet::testing::quilletBinary(), root + "/Lifecycle.app/Contents/MacOS/Lifecycle");
  const std::string out = root + "/out.txt";
  // The inner pipe and redirection win over the outer /dev/null ones, so the program reads the
  // quit request and its events land in out.txt.
  run("echo '{\"op\":\"quit\"}' | " + root + "/Lifecycle.app/Contents/MacOS/Lifecycle --backend headless --control stdio > " +
      out);
  // No bundle path was given, so a doquit event in the output shows that the program found the
  // bundle from the link's location.
  EXPECT_NE(quillet::readWholeFile(out).value_or("").find("\"handler\":\"doquit\""), std::string::npos);
  fs::remove_all(root);
}
