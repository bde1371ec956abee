/*
 * Starts real child processes through ShellRunner and checks the script handler calls they lead
 * to. A call carries four arguments: standard output, standard error, the exit status and the
 * command record as sent. A one-shot command makes a single call when its child ends; a command
 * with an interval may deliver pieces earlier, with a missing status, and puts the status in its
 * last call. Results arrive through the main loop, so each test has to spin it until the calls,
 * log lines or task counts it expects are there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "commands/ShellRunner.h"
#include "core/SettingsInterpreter.h"
#include "support/HandlerCalls.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::HandlerCall;
using quillet::testing::HandlerCalls;
using quillet::testing::spinMainLoopUntil;
using quillet::testing::TestApplet;

namespace {

// The handler item is appended to doCommandResult: "Done" leads to doCommandResultDone, and a
// periodic command with an empty handler calls the plain name. The recorder is asked for these
// names in lower case.
const std::string kShellScript = R"(
function doCommandResultDone(...) end
function doCommandResult(...) end
)";

ScriptValue text(const char* t) { return ScriptValue(t); }
ScriptValue list(ScriptList items) { return ScriptValue(std::move(items)); }

// /bin/sh running a script of its own.
ScriptRecord shell(const std::string& script, ScriptRecord extra = {}) {
  extra.insert_or_assign("commandPath", text("/bin/sh"));
  // The script travels as one argument after -c, so it needs no quoting beyond that of the C++
  // literal.
  extra.insert_or_assign("argvList", list({text("-c"), ScriptValue(script)}));
  return extra;
}

// Adds up the tasks of every entry, because an entry stays filed with no tasks after its last
// child ends. The number of entries would not show whether children still run.
size_t taskCount(TestApplet& t) {
  size_t n = 0;
  for (const auto& entry : t.app().component<ShellRunner>().commandDicToTaskArrayDic()) n += entry.tasks.size();
  return n;
}

// Whether the last call carries the exit status, and every earlier one the missing value.
bool onlyLastHasStatus(const std::vector<HandlerCall>& calls) {
  // Writing i + 1 < size() instead of i < size() - 1 matters for an empty vector, where the
  // unsigned subtraction would wrap to a huge number.
  for (size_t i = 0; i + 1 < calls.size(); ++i)
    if (!calls[i].args.at(2).isMissing()) return false;
  return !calls.empty() && !calls.back().args.at(2).isMissing();
}

struct ShellRunnerTest : ::testing::Test {
  // Must be declared before recorded, which is built from t.app() and is destroyed first.
  TestApplet t{"Fixture.app", &kShellScript};
  HandlerCalls recorded{t.app()};
  ShellRunner& runner() { return t.app().component<ShellRunner>(); }
  bool waitForCalls(const std::string& handler, size_t n) {
    // Accepts more calls than asked for, so an extra call cannot stall the wait; tests that need
    // an exact number check it afterwards.
    return spinMainLoopUntil([&] { return recorded.of(handler).size() >= n; });
  }
  bool waitUntilIdle() {
    return spinMainLoopUntil([&] { return taskCount(t) == 0; });
  }
};

}  // namespace

TEST_F(ShellRunnerTest, OneShotDeliversOutputErrorStatusAndTheRecordAsSent) {
  // The keys are written in mixed case on purpose, and the integer argument 1 reaches echo as the
  // text "1", giving "a 1" and a newline.
  ScriptRecord command{{"CommandPath", text("/bin/echo")},
                       {"argvlist", list({text("a"), ScriptValue::integer(1)})},
                       {"Handler", text("Done")}};
  runner().doCommand(command);
  ASSERT_TRUE(waitForCalls("docommandresultdone", 1));
  const auto calls = recorded.of("docommandresultdone");
  const auto& args = calls[0].args;
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], text("a 1\n"));
  EXPECT_EQ(args[1], text(""));
  EXPECT_EQ(args[2], ScriptValue::integer(0));
  // The record comes back exactly as sent, with its own key spelling and the integer still an
  // integer.
  EXPECT_EQ(args[3], ScriptValue(command));
  EXPECT_TRUE(waitUntilIdle());
}

TEST_F(ShellRunnerTest, OneShotDetails) {
  const char* home = std::getenv("HOME");
  // Building a std::string from a null pointer is undefined, so the test has to stop here when
  // HOME is not set.
  ASSERT_TRUE(home);
  struct Case {
    ScriptRecord command;
    std::string output, error;
    int status;
  } cases[] = {
      {shell("pwd", {{"currentdirectory", text("~")}}), std::string(home) + "\n", "", 0},
      {shell("pwd"), std::string(home) + "\n", "", 0},  // the home folder by default
      {shell("pwd", {{"currentdirectory", text("/tmp")}}), "/tmp\n", "", 0},
      {shell("printf 'ok\\377'; echo e >&2; exit 7"), "", "e\n", 7},  // not UTF-8: the empty text
      {shell("kill -TERM $$"), "", "", 15},  // ended by a signal: its number
  };
  for (auto& c : cases) {
    // Calls pile up across cases. Without clearing, the wait would end at once on the previous
    // case's call, and calls[0] would be that old one.
    recorded.calls.clear();
    c.command.insert_or_assign("handler", text("Done"));
    runner().doCommand(c.command);
    ASSERT_TRUE(waitForCalls("docommandresultdone", 1));
    const auto calls = recorded.of("docommandresultdone");
  const auto& args = calls[0].args;
    EXPECT_EQ(args[0], ScriptValue(c.output));
    EXPECT_EQ(args[1], ScriptValue(c.error));
    EXPECT_EQ(args[2], ScriptValue::integer(c.status));
  }
}

TEST_F(ShellRunnerTest, CommandsThatCallNothing) {
  runner().doCommand(shell("exit 0"));                               // one-shot without handler
  runner().doCommand(shell("exit 0", {{"handler", text("")}}));      // one-shot, empty handler
  runner().doCommand(shell("echo x", {{"interval", ScriptValue::real(0.1)}}));  // periodic without handler
  // No program path at all, which is logged as a parameter error. The next command has a path that
  // cannot be started, which logs the system's reason.
  runner().doCommand({{"argvlist", list({text("x")})}, {"handler", text("Done")}});
  runner().doCommand({{"commandpath", text("/no/such/program")}, {"handler", text("Done")}});
  ASSERT_TRUE(spinMainLoopUntil([&] { return t.logLines.size() >= 2; }));
  EXPECT_TRUE(waitUntilIdle());
  // Keeps the loop running half a second longer, so that a call arriving late would still be
  // caught by the check below.
  quillet::testing::spinMainLoopFor(0.5);
  EXPECT_TRUE(recorded.calls.empty());
  ASSERT_EQ(t.logLines.size(), 2u);
  // The two lines may arrive in either order, so they are sorted before comparing.
  std::sort(t.logLines.begin(), t.logLines.end());
  EXPECT_EQ(t.logLines[0], "Command : cannot start '/no/such/program' : No such file or directory");
  EXPECT_EQ(t.logLines[1], "Command : parameter error");
}

TEST_F(ShellRunnerTest, NulBytesRefuseTheCommand) {
  using namespace std::string_literals;
  struct Case {
    ScriptRecord command;
    const char* logLine;
  };
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. Arguments are
  // counted from 1 in the message: "ok" is argument 1, so the bad one is argument 2.
  const Case cases[] = {
      {{{"commandpath", ScriptValue("/bin/echo\0/../x"s)}}, "Command : refused, the program path holds a NUL byte"},
      {{{"commandpath", text("/bin/echo")}, {"argvlist", list({text("ok"), ScriptValue("a\0b"s)})}},
       "Command : refused, argument 2 holds a NUL byte"},
      {{{"commandpath", text("/bin/echo")}, {"currentdirectory", ScriptValue("/tmp\0/x"s)}},
       "Command : refused, the working folder holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    // The wait ends on the first log line, so lines of the previous case must be gone before the
    // command is sent.
    t.logLines.clear();
    ScriptRecord command = c.command;
    command.insert_or_assign("handler", text("Done"));
    runner().doCommand(command);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !t.logLines.empty(); }));
    EXPECT_EQ(t.logLines, std::vector<std::string>{c.logLine});
  }
  quillet::testing::spinMainLoopFor(0.3);
  EXPECT_TRUE(recorded.calls.empty());
  // A refused command is never filed, unlike one whose child has ended, which leaves an entry with
  // no tasks.
  EXPECT_TRUE(runner().commandDicToTaskArrayDic().empty());
}

TEST_F(ShellRunnerTest, AKeyStaysFiledWhenItsLastChildEnds) {
  runner().doCommand(shell("exit 0", {{"name", text("job")}, {"handler", text("Done")}}));
  ASSERT_TRUE(waitForCalls("docommandresultdone", 1));
  ASSERT_EQ(runner().commandDicToTaskArrayDic().size(), 1u);
  EXPECT_EQ(runner().commandDicToTaskArrayDic()[0].key, text("job"));
  EXPECT_TRUE(runner().commandDicToTaskArrayDic()[0].tasks.empty());
}

TEST_F(ShellRunnerTest, NonFiniteIntervalsReadEverySecond) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double interval : {nan, inf, -inf})
    runner().doCommand(shell("echo x", {{"interval", ScriptValue::real(interval)}, {"handler", text("Done")}}));
  // Each reads within its first second and ends with a call that carries the exit status.
  auto ended = [&] {
    // Counts only calls with an exit status. Each child makes exactly one of those, so three mean
    // that all three children have ended.
    return std::count_if(recorded.calls.begin(), recorded.calls.end(),
                         [](const HandlerCall& call) { return !call.args.at(2).isMissing(); });
  };
  ASSERT_TRUE(spinMainLoopUntil([&] { return ended() == 3; }));
  std::string output;
  // The text may come in an earlier piece or with the status, so everything is joined. All
  // children print the same line, which makes their order irrelevant.
  for (const auto& call : recorded.of("docommandresultdone")) output += call.args[0].text();
  EXPECT_EQ(output, "x\nx\nx\n");
}

TEST_F(ShellRunnerTest, PeriodicDeliversChunksAndEndsWithTheStatus) {
  // Without an output type only standard output is delivered, so "three" never appears. With ERROR
  // in any letter case it is the reverse: "out" is dropped and both error lines arrive. An
  // interval of 0 is accepted as well.
  struct Case {
    ScriptRecord command;
    std::string stdoutText, stderrText;
    int status;
  } cases[] = {
      {shell("echo one; sleep 0.7; echo two; sleep 0.7; echo three >&2", {{"interval", ScriptValue::real(0.5)}}),
       "one\ntwo\n", "", 0},
      {shell("echo out; echo one >&2; sleep 0.3; echo two >&2; exit 4",
             {{"interval", ScriptValue::integer(0)}, {"outputType", text("ERROR")}}),
       "", "one\ntwo\n", 4},
  };
  for (auto& c : cases) {
    recorded.calls.clear();
    c.command.insert_or_assign("handler", text(""));
    runner().doCommand(c.command);
    // The number of calls depends on timing, so the wait looks for the status in the latest call
    // instead of counting.
    ASSERT_TRUE(spinMainLoopUntil([&] {
      auto calls = recorded.of("docommandresult");
      return !calls.empty() && !calls.back().args.at(2).isMissing();
    }));
    const auto calls = recorded.of("docommandresult");
    EXPECT_TRUE(onlyLastHasStatus(calls));
    // Where the output is cut into pieces also depends on timing; only the joined text is fixed.
    std::string out, err;
    for (const auto& call : calls) {
      out += call.args[0].text();
      err += call.args[1].text();
    }
    EXPECT_EQ(out, c.stdoutText);
    EXPECT_EQ(err, c.stderrText);
    EXPECT_EQ(calls.back().args[2], ScriptValue::integer(c.status));
    EXPECT_TRUE(waitUntilIdle());
  }
}

TEST_F(ShellRunnerTest, PeriodicSilentProgramGivesExactlyOneCall) {
  runner().doCommand(shell("exit 3", {{"interval", ScriptValue::real(0.2)}, {"handler", text("Done")}}));
  ASSERT_TRUE(waitForCalls("docommandresultdone", 1));
  ASSERT_TRUE(waitUntilIdle());
  // Half a second covers more than two further intervals of 0.2 seconds, enough for a wrongly
  // repeated call to show up.
  quillet::testing::spinMainLoopFor(0.5);
  const auto calls = recorded.of("docommandresultdone");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], text(""));
  EXPECT_EQ(calls[0].args[1], text(""));
  EXPECT_EQ(calls[0].args[2], ScriptValue::integer(3));
}

TEST_F(ShellRunnerTest, TerminateByNameThenEverything) {
  // Each child sleeps far longer than the test should take, so a status of 15, the number of
  // SIGTERM, shows that it was terminated and did not end by itself.
  runner().doCommand(shell("sleep 30", {{"name", text("job1")}, {"handler", text("Done")}}));
  runner().doCommand(shell("sleep 30", {{"Name", text("job1")}, {"handler", text("Done")}, {"interval", ScriptValue::integer(1)}}));
  const ScriptRecord unnamed = shell("sleep 30", {{"handler", text("Done")}});
  runner().doCommand(unnamed);
  runner().doCommand(shell("sleep 30", {{"name", text("job2")}, {"handler", text("Done")}}));
  ASSERT_TRUE(spinMainLoopUntil([&] { return taskCount(t) == 4; }));
  // Four tasks under three keys: both job1 commands share one, although one spells the key "Name"
  // and is periodic; the unnamed record and job2 have one each.
  EXPECT_EQ(runner().commandDicToTaskArrayDic().size(), 3u);

  runner().terminateCommand(ScriptValue(ScriptRecord{{"NAME", text("job1")}}));
  // Calls are not cleared in this test, so the expected count grows: two for job1, then three,
  // then four.
  ASSERT_TRUE(waitForCalls("docommandresultdone", 2));
  for (const auto& call : recorded.of("docommandresultdone")) EXPECT_EQ(call.args[2], ScriptValue::integer(15));
  EXPECT_EQ(taskCount(t), 2u);

  runner().terminateCommand(ScriptValue(unnamed));  // keyed by the record itself
  ASSERT_TRUE(waitForCalls("docommandresultdone", 3));
  EXPECT_EQ(recorded.of("docommandresultdone")[2].args[3], ScriptValue(unnamed));

  t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"terminatecommand", text("*")}}));
  // "*" empties the filing at once, before the child's end has been seen. The final call for job2
  // still has to arrive afterwards.
  EXPECT_TRUE(runner().commandDicToTaskArrayDic().empty());
  ASSERT_TRUE(waitForCalls("docommandresultdone", 4));
  EXPECT_EQ(recorded.of("docommandresultdone")[3].args[2], ScriptValue::integer(15));
  // A key that was never filed must be tolerated without any effect.
  runner().terminateCommand(text("nothing-filed"));
}

TEST_F(ShellRunnerTest, ChildWritingMegabytesToBothStreamsFinishes) {
  // A child blocks once a pipe is full. This one fills standard output, then standard error, then
  // standard output again, so it can only finish if both are read while it runs. tr turns the zero
  // bytes into letters, and 'a' and 'c' together make the 20,000,000 characters expected.
  const char* script =
      "head -c 10000000 /dev/zero | tr '\\000' a; head -c 10000000 /dev/zero | tr '\\000' b >&2; "
      "head -c 10000000 /dev/zero | tr '\\000' c";
  runner().doCommand(shell(script, {{"handler", text("Done")}}));
  ASSERT_TRUE(waitForCalls("docommandresultdone", 1));
  const auto calls = recorded.of("docommandresultdone");
  const auto& args = calls[0].args;
  EXPECT_EQ(args[0].text().size(), 20000000u);
  EXPECT_EQ(args[1].text(), std::string(10000000, 'b'));
  EXPECT_EQ(args[2], ScriptValue::integer(0));
}

TEST_F(ShellRunnerTest, FiftyChildrenAtOnceFromTheSettingsRecord) {
  for (int i = 0; i < 50; ++i)
    t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{
        {"command", ScriptValue(ScriptRecord{{"commandpath", text("/bin/echo")},
                                             {"argvlist", list({ScriptValue::integer(i)})},
                                             {"handler", text("Done")}})}}));
  ASSERT_TRUE(waitForCalls("docommandresultdone", 50));
  // Children may end in any order. The set holds 50 different texts, "0" to "49" each with a
  // newline, only if no output was lost, doubled or mixed with another.
  std::set<std::string> outputs;
  for (const auto& call : recorded.of("docommandresultdone")) outputs.insert(call.args[0].text());
  EXPECT_EQ(outputs.size(), 50u);
  EXPECT_TRUE(waitUntilIdle());
}
