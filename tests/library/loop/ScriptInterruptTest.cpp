/*
 * Checks that script code that loops or blocks can be ended, either by the time limit of one
 * applet's script caller or by a stop requested from another thread. A stop is held outside any
 * applet and lasts until clearStop, so a test that requests one must clear it before handlers can
 * run normally again. Further tests cover the answers of os.execute, finalizers that run at
 * teardown, and the refusal of oversized results and handler names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "library/loop/ScriptInterrupt.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {

// Each handler loops where an interruption is harder to deliver: in plain code, on a coroutine's
// own Lua thread, under pcall, and in a comparator called from the C sort. In doSpinCatching the
// outer loop starts again after each caught error, so an error raised only once would not end it.
const std::string kRunawayScript = R"(
  function doSpin() while true do end end
  function doSpinInCoroutine() coroutine.wrap(function() while true do end end)() end
  function doSpinCatching() while true do pcall(function() while true do end end) end end
  function doSpinInSort() local t = {3, 2, 1} table.sort(t, function(a, b) while true do end end) end
  function doQuick() return {result = "fine"} end
)";

// The stop a test asks for ends with the test, as it ends when the quit sequence begins.
struct StopCleared {
  // Being a destructor, it also runs when an ASSERT leaves the test early, so the stop cannot leak
  // into later tests.
  ~StopCleared() { scriptInterrupt::clearStop(); }
};

// Asks for a stop from another thread, as the signal handler and the control channel's reader
// do, once the runaway call is under way.
std::thread stopSoon() {
  // The caller must join the returned thread, since destroying a joinable std::thread terminates
  // the program.
  return std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scriptInterrupt::requestStop();
  });
}

}  // namespace

TEST(HandlerTimeLimit, StopsRunawayCodeWhereverItLoops) {
  for (const char* handler : {"doSpin", "doSpinInCoroutine", "doSpinCatching", "doSpinInSort"}) {
    SCOPED_TRACE(handler);
    TestApplet t("Fixture.app", &kRunawayScript);
    t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"HandlerTimeLimitSec", ScriptValue::real(0.05)}}));
    // The setting is matched without regard to key case and lands directly in the caller's field.
    EXPECT_EQ(t.app().scriptCaller().handlerTimeLimitSec, 0.05);
    t.callForResult(handler);
    EXPECT_TRUE(t.logged("Script error -2700 in ")) << ::testing::PrintToString(t.logLines);
    EXPECT_TRUE(t.logged("ran past the time limit of 0.05 s")) << ::testing::PrintToString(t.logLines);
    EXPECT_EQ(t.callForResult("doQuick"), ScriptValue("fine"));  // the next call runs as usual
  }
}

TEST(HandlerTimeLimit, IsOffByDefaultAndZeroOrLessSwitchesItOff) {
  TestApplet t("Fixture.app", &kRunawayScript);
  auto& caller = t.app().scriptCaller();
  EXPECT_EQ(caller.handlerTimeLimitSec, 0);
  // Values are read as reals, text included; what cannot be read as a number is 0.
  for (auto [value, expected] : {std::pair{ScriptValue::real(2.5), 2.5}, {ScriptValue("1"), 1.0},
                                 {ScriptValue::integer(-3), 0.0}, {ScriptValue("x"), 0.0},
                                 {ScriptValue(ScriptList{}), 7.0}}) {
    // Starting from 7 tells a value read as 0 from one that is ignored: -3 and "x" give 0, while
    // the empty list leaves 7 in place.
    caller.handlerTimeLimitSec = 7;
    t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"handlertimelimitsec", value}}));
    EXPECT_EQ(caller.handlerTimeLimitSec, expected);
  }
}

TEST(ScriptInterrupt, AStopHoldsUntilTheQuitSequenceBegins) {
  StopCleared cleared;
  TestApplet t("Fixture.app", &kRunawayScript);
  std::thread stopper = stopSoon();
  t.callForResult("doSpinCatching");
  stopper.join();
  EXPECT_TRUE(t.logged("Script error -2700 in doSpinCatching"))
      << ::testing::PrintToString(t.logLines);
  EXPECT_TRUE(t.logged("the applet is quitting"));
  // Calls that start before the quit sequence are stopped too, so a stop asked for just before a
  // runaway call still reaches it; once the quit sequence begins, the script runs as usual.
  t.logLines.clear();
  t.callForResult("doSpin");
  EXPECT_TRUE(t.logged("Script error -2700 in doSpin: stopped: the applet is quitting")) << ::testing::PrintToString(t.logLines);
  scriptInterrupt::clearStop();
  EXPECT_EQ(t.callForResult("doQuick"), ScriptValue("fine"));
}

TEST(ScriptInterrupt, AStopOrTheTimeLimitEndsACommandThatBlocks) {
  // The handlers block in a command instead of looping in Lua. doShellLoop starts a new sleep
  // every second, so ending only the current child would not end the shell.
  const std::string script = R"(
    function doSleep() quillet.sleep(1000) end
    function doSendSleep() quillet.send("Slee", "p___", 1000) end
    function doShell() os.execute("sleep 1000") end
    function doShellLoop() os.execute("while true; do sleep 1; done") end
    function doQuick() return {result = "fine"} end
  )";
  struct Case {
    const char* handler;
    bool byTimeLimit;
  };
  const Case cases[] = {{"doSleep", false}, {"doSendSleep", false}, {"doShell", false},
                        {"doShellLoop", false}, {"doSleep", true}, {"doShell", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.handler << (c.byTimeLimit ? " past the time limit" : " stopped"));
    StopCleared cleared;
    TestApplet t("Fixture.app", &script);
    std::thread stopper;
    if (c.byTimeLimit)
      t.app().scriptCaller().handlerTimeLimitSec = 0.05;
    else
      stopper = stopSoon();
    t.callForResult(c.handler);
    // The time limit cases start no thread, and joining a std::thread that is not joinable throws.
    if (stopper.joinable()) stopper.join();
    // The handler ends with the stop's error, at the command's line.
    const std::string reason = c.byTimeLimit ? "the handler ran past its time limit" : "the applet is quitting";
    // The line must name the handler and a place in main.scpt, and the newline after the reason
    // makes sure that nothing else follows it there.
    EXPECT_TRUE(std::ranges::any_of(t.logLines, [&](const std::string& line) {
      return line.starts_with(fmt::format("Script error -2700 in {} (main.scpt:", c.handler)) &&
             line.find("): stopped: " + reason + "\n") != std::string::npos;
    })) << ::testing::PrintToString(t.logLines);
    // Both causes are lifted whichever one was used, because a stop still held could end doQuick
    // too.
    scriptInterrupt::clearStop();
    t.app().scriptCaller().handlerTimeLimitSec = 0;
    EXPECT_EQ(t.callForResult("doQuick"), ScriptValue("fine"));
  }
}

TEST(ScriptInterrupt, OsExecuteAnswersAsLuasOwn) {
  // os.execute gives three values: true or nil, "exit" or "signal", and the code. tostring keeps a
  // nil from leaving a hole at the start of the list. Without a command it only tells whether
  // there is a shell.
  const std::string script = R"(
    function doExecute(command)
      local ok, how, code = os.execute(command)
      return {result = {tostring(ok), how, code}}
    end
    function doShellThere() return {result = os.execute()} end
  )";
  TestApplet t("Fixture.app", &script);
  const auto run = [&](const char* command) {
    return t.callForResult("doExecute", {ScriptValue(command)});
  };
  EXPECT_EQ(run("true"), ScriptValue(ScriptList{ScriptValue("true"), ScriptValue("exit"), ScriptValue::integer(0)}));
  EXPECT_EQ(run("exit 3"), ScriptValue(ScriptList{ScriptValue("nil"), ScriptValue("exit"), ScriptValue::integer(3)}));
  // $$ is the shell's own process ID, so the shell ends by a signal and not by an exit code.
  EXPECT_EQ(run("kill -TERM $$"),
            ScriptValue(ScriptList{ScriptValue("nil"), ScriptValue("signal"), ScriptValue::integer(SIGTERM)}));
  EXPECT_EQ(t.callForResult("doShellThere"), ScriptValue(true));
}

TEST(ScriptInterrupt, AScriptStoppedWhileLoadingIsNotLoadedAgain) {
  // The loop stands at the top level, so it spins while the script is being loaded and doQuick is
  // never defined.
  const std::string script = "while true do end\nfunction doQuick() return {result = 'fine'} end\n";
  StopCleared cleared;
  TestApplet t("Fixture.app", &script);
  std::thread stopper = stopSoon();
  t.callForResult("doQuick");
  stopper.join();
  EXPECT_TRUE(t.logged("could not be loaded")) << ::testing::PrintToString(t.logLines);
  EXPECT_FALSE(t.app().scriptCaller().isMainScriptLoaded());
  // The quit that asked for the stop goes on without looping in the load again.
  scriptInterrupt::clearStop();
  // The stop is gone by now, so a second attempt to load would spin forever; no result shows that
  // none was made.
  EXPECT_EQ(t.callForResult("doQuick"), std::nullopt);
}

TEST(Teardown, FinalizersThatSendCommandsGetNothing) {
  // The globals keep both tables alive, so their finalizers run when the Lua state is closed. __gc
  // is already in the metatable when setmetatable is called, which Lua requires to mark an object
  // for finalization.
  const std::string script = R"(
    keep = setmetatable({}, {__gc = function()
      quillet.DictsetValue{"gc", "key", 1}
      quillet.send("Dict", "GetV", {"gc", "key"})
      quillet.DictsetValue{"gc", "again", 2}
    end})
    failing = setmetatable({}, {__gc = function() error("finalizer failed") end})
    function doQuick() return {result = "fine"} end
  )";
  auto t = std::make_unique<TestApplet>("Fixture.app", &script);
  EXPECT_EQ(t->callForResult("doQuick"), ScriptValue("fine"));
  t.reset();  // closes the Lua state after every other component is gone
}

TEST(HandlerCall, OversizedInputIsRefusedWithOneLogLine) {
  const std::string script = R"(
    function doMillion() local r = {} for i = 1, 1000001 do r[i] = i end return r end
  )";
  TestApplet t("Fixture.app", &script);
  t.app().callScriptHandler("doMillion", {});
  ASSERT_EQ(t.logLines.size(), 1u);
  EXPECT_NE(t.logLines[0].find("Handler 'doMillion' returned a value that cannot be passed on"), std::string::npos)
      << t.logLines[0];

  t.logLines.clear();
  // The name is two bytes over the limit: "do" plus 1024 makes the 1026 bytes in the log line. Cut
  // to the limit itself, it is accepted and reaches onCall, although the script has no such
  // handler.
  const std::string longName = "do" + std::string(kMaxHandlerNameLength, 'x');
  bool called = false;
  t.app().scriptCaller().onCall = [&](std::string_view, const ScriptList&) { called = true; };
  t.app().callScriptHandler(longName, {});
  EXPECT_FALSE(called);
  ASSERT_EQ(t.logLines.size(), 1u);
  EXPECT_NE(t.logLines[0].find("handler name of 1026 bytes was refused"), std::string::npos) << t.logLines[0];
  t.app().callScriptHandler(longName.substr(0, kMaxHandlerNameLength), {});
  EXPECT_TRUE(called);
}
