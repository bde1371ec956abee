// `quillet console` attached to a running applet over a session bus of the test's own: chunks
// given with -e, and the prompt typed at through a pseudo-terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/FileIO.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/MonotonicClock.h"
#include "support/SessionBusFixture.h"
#include "support/TestPaths.h"

namespace quillet::console_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::callOf;
using quillet::testing::ChildProcess;

constexpr const char* kAppletId = "test.quillet.services";

const std::string kScript = R"(greeting = "hello"
property.visits = property.visits or 0
function doRun() return {} end
function doReturn(value) return value end
function twice(x) return 2 * x end
)";

struct Outcome {
  int status;
  std::string output;
  std::string error;
};

Outcome runConsole(std::vector<std::string> args) {
  args.insert(args.begin(), {quillet::testing::quilletBinary(), "console"});
  ChildProcess console(std::move(args), {});
  const int status = console.waitForExit().value_or(-1);
  console.readFor(0.1);
  return {status, console.output(), console.standardError()};
}

// -e CHUNK for each chunk, after the bundle identifier.
std::vector<std::string> chunkArguments(const std::vector<std::string>& chunks) {
  std::vector<std::string> args{kAppletId};
  for (const auto& chunk : chunks) args.insert(args.end(), {"-e", chunk});
  return args;
}

class ConsoleProcess : public quillet::testing::SessionBusFixture {
protected:
  void SetUp() override {
    quillet::testing::SessionBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Services.app", .mainScript = &kScript});
    ASSERT_TRUE(applet->waitForEvent(callOf("dorun"))) << applet->standardError();
  }
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(ConsoleProcess, ChunksPrintTheirValuesAndTheFirstThatFailsEndsWithItsTraceback) {
  struct Case {
    std::vector<std::string> chunks;
    int status;
    std::string output;
    std::vector<std::string> errorHolds;
  };
  const Case cases[] = {
      {{"return 1+1"}, 0, "2\n", {}},
      // An expression without "return", as at Lua's own prompt; a statement prints nothing.
      {{"twice(21)", "local unused = 1"}, 0, "42\n", {}},
      // Several values on one line; tables as the log shows them; nil and functions as Lua does.
      {{"return greeting, nil, {1, 'two', {a = true}}, missing, null"},
       0,
       "hello\tnil\t[1,\"two\",{\"a\":true}]\tmissing value\tnull\n",
       {}},
      {{"return print"}, 0, "function: ", {}},
      {{"return io.stdout"}, 0, "file (", {}},
      // A table that has no value form (it holds itself) is shown as Lua shows it, through its
      // __tostring, which may fail like any script code.
      {{"local t = {}; t[1] = t; return t"}, 0, "table: ", {}},
      {{"local t = setmetatable({}, {__tostring = function() error('no text') end}); t[1] = t; return t"},
       1,
       "",
       {"console:1: no text"}},
      // Globals stay between chunks, and the script's handlers are there to call.
      {{"counter = 41", "counter = counter + 1", "return counter, doReturn('x')"}, 0, "42\tx\n", {}},
      {{"return 1", "local t = nil; return t.field", "return 3"},
       1,
       "1\n",
       {"console:1: attempt to index a nil value", "stack traceback:", "in main chunk"}},
      {{"error{number = 42, message = 'mine'}"}, 1, "", {"error 42: mine"}},
      // Syntax errors, an unfinished statement among them, are errors without a prompt.
      {{"return )"}, 1, "", {"console:1: unexpected symbol near ')'"}},
      {{"function f()"}, 1, "", {"'end' expected near <eof>"}},
  };
  for (const Case& c : cases) {
    const auto ran = runConsole(chunkArguments(c.chunks));
    EXPECT_EQ(ran.status, c.status) << c.chunks.front() << ": " << ran.error;
    // A value shown as Lua shows it is named by the start of its text.
    if (c.output.ends_with(' ') || c.output.ends_with('('))
      EXPECT_TRUE(ran.output.starts_with(c.output)) << ran.output;
    else
      EXPECT_EQ(ran.output, c.output) << c.chunks.front();
    for (const auto& text : c.errorHolds) EXPECT_NE(ran.error.find(text), std::string::npos) << ran.error;
  }
  // The applet goes on, and no chunk was taken for a handler call or a settings record.
  EXPECT_EQ(applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", {{{"menubaritemtitle", "Up"}}}}})["ok"],
            true);
  for (const auto& event : applet->events) EXPECT_FALSE(event["event"] == "call" && event["handler"] == "twice");
}

TEST_F(ConsoleProcess, WhatAChunkPrintsAndTheLogLinesItCausesReachTheConsole) {
  const auto ran = runConsole(chunkArguments(
      {"print('printed', 1) quillet.NSLog('logged by the chunk') quillet.NSLog({1, 2}) property.visits = 5"}));
  EXPECT_EQ(ran.status, 0) << ran.error;
  EXPECT_EQ(ran.output, "printed\t1\n");
  EXPECT_EQ(ran.error, "logged by the chunk\n[1,2]\n");
  // Printed at the console only; the log lines are the applet's as well.
  EXPECT_EQ(applet->standardError().find("printed"), std::string::npos);
  EXPECT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "log" && e["line"] == "logged by the chunk"; }));
  // A property the chunk set is the script's.
  EXPECT_EQ(runConsole(chunkArguments({"return property.visits"})).output, "5\n");
}

TEST_F(ConsoleProcess, WithoutABundleIdentifierTheConsoleTakesTheOnlyApplet) {
  EXPECT_EQ(runConsole({"-e", "return greeting"}).output, "hello\n");
  const auto unknown = runConsole({"test.quillet.nothing", "-e", "return 1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.error, "quillet: no applet with the bundle identifier \"test.quillet.nothing\" is running\n");
  EXPECT_EQ(runConsole({kAppletId, "-e"}).status, 2);

  AppletProcess other(AppletLaunch{.fixture = "Fixture.app"});
  ASSERT_TRUE(other.waitForEvent(callOf("dorun"))) << other.standardError();
  const auto several = runConsole({"-e", "return 1"});
  EXPECT_EQ(several.status, 2);
  EXPECT_EQ(several.output, "");
  EXPECT_NE(several.error.find("2 applets are running"), std::string::npos) << several.error;
  EXPECT_NE(several.error.find("  test.quillet.fixture\n"), std::string::npos) << several.error;
  EXPECT_NE(several.error.find("  test.quillet.services\n"), std::string::npos) << several.error;

  applet->closeInput();
  ASSERT_EQ(applet->waitForExit(), 0);
  other.closeInput();
  ASSERT_EQ(other.waitForExit(), 0);
  const auto none = runConsole({"-e", "return 1"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.error, "quillet: no applet of this user is running\n");
}

TEST_F(ConsoleProcess, AChunkThatRunsAwayIsStoppedByTheApplet_sQuit) {
  ChildProcess console({quillet::testing::quilletBinary(), "console", kAppletId, "-e",
                        "print('running') while true do end"},
                       {});
  ASSERT_TRUE(console.waitForOutput("running\n")) << console.standardError();
  ::kill(applet->pid(), SIGTERM);
  EXPECT_EQ(applet->waitForExit(), 0) << applet->standardError();
  EXPECT_EQ(console.waitForExit(), 1);
  EXPECT_NE(console.standardError().find("stopped: the applet is quitting"), std::string::npos)
      << console.standardError();
}

std::string fileText(const std::string& path) { return quillet::readWholeFile(path).value_or(""); }

// The console on a pseudo-terminal of the test's own, as a user types at it.
class TerminalConsole {
public:
  explicit TerminalConsole(const std::string& stateHome) {
    std::vector<std::string> environment{"TERM=xterm", "XDG_STATE_HOME=" + stateHome};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TERM=") && !std::string_view(*e).starts_with("XDG_STATE_HOME="))
        environment.emplace_back(*e);
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const char* binary = quillet::testing::quilletBinary();
    char* const argv[] = {const_cast<char*>(binary), const_cast<char*>("console"), const_cast<char*>(kAppletId),
                          nullptr};
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(binary, argv, env.data());
      ::_exit(127);
    }
  }
  ~TerminalConsole() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
  }

  bool started() const { return pid_ > 0; }
  void type(const std::string& keys) { ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Reads until the screen shows text after what was waited for before.
  bool waitFor(const std::string& text, double seconds = 20) {
    const double deadline = quillet::testing::monotonicSeconds() + seconds;
    for (;;) {
      if (const size_t at = screen_.find(text, seen_); at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const double left = deadline - quillet::testing::monotonicSeconds();
      pollfd fd{terminal_, POLLIN, 0};
      if (left <= 0 || ::poll(&fd, 1, int(left * 1000) + 1) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(terminal_, chunk, sizeof chunk);
      if (n <= 0) return false;
      screen_.append(chunk, size_t(n));
    }
  }
  std::optional<int> waitForExit() {
    for (int i = 0; i < 200 && !status_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else ::usleep(50'000);
    }
    return status_;
  }
  const std::string& screen() const { return screen_; }

private:
  int terminal_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
  std::optional<int> status_;
};

TEST_F(ConsoleProcess, ThePromptContinuesAStatementShowsLogLinesAsTheyComeAndKeepsItsHistory) {
  const std::string stateHome = quillet::testing::makeTemporaryFolder();
  {
    TerminalConsole console(stateHome);
    ASSERT_TRUE(console.started());
    ASSERT_TRUE(console.waitFor("Ctrl-D leaves.\r\n> ")) << console.screen();
    // An empty line asks for the next; the prompt is shown once, where the typing goes on.
    console.type("\r");
    ASSERT_TRUE(console.waitFor("\r\n> ")) << console.screen();
    console.type("t = {\r");
    ASSERT_TRUE(console.waitFor(">> ")) << console.screen();
    console.type("1, 2, 3}\r");
    ASSERT_TRUE(console.waitFor("> ")) << console.screen();
    console.type("return #t\r");
    ASSERT_TRUE(console.waitFor("3\r\n> ")) << console.screen();
    // Each line typed is shown once.
    for (const char* typed : {"t = {", "1, 2, 3}", "return #t"})
      EXPECT_EQ(console.screen().find(typed), console.screen().rfind(typed)) << console.screen();
    console.type("return 'h\u00e9llo \u2713'\r");
    ASSERT_TRUE(console.waitFor("h\u00e9llo \u2713\r\n> ")) << console.screen();
    // A log line written while the prompt waits goes above it; the line typed so far stays.
    console.type("return t[");
    ASSERT_TRUE(console.waitFor("return t[")) << console.screen();
    applet->request({{"op", "send"}, {"class", "Debu"}, {"event", "gLog"}, {"param", "from the applet"}});
    ASSERT_TRUE(console.waitFor("from the applet\r\n")) << console.screen();
    ASSERT_TRUE(console.waitFor("return t[")) << console.screen();
    console.type("2]\r");
    ASSERT_TRUE(console.waitFor("2\r\n> ")) << console.screen();
    // Ctrl-C drops the statement begun; the next line is a statement of its own.
    console.type("x = {\r");
    ASSERT_TRUE(console.waitFor(">> ")) << console.screen();
    console.type("\x03");
    ASSERT_TRUE(console.waitFor("\n> ")) << console.screen();
    console.type("return 7\r");
    ASSERT_TRUE(console.waitFor("7\r\n> ")) << console.screen();
    console.type("\x04");
    EXPECT_EQ(console.waitForExit(), 0) << console.screen();
  }
  const std::string historyFile = stateHome + "/quillet/console_history";
  EXPECT_NE(fileText(historyFile).find("1,"), std::string::npos) << fileText(historyFile);
  EXPECT_EQ(fs::status(historyFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  {
    // The next console starts with that history: "return t[2]" is three keys up.
    TerminalConsole console(stateHome);
    ASSERT_TRUE(console.waitFor("> ")) << console.screen();
    console.type("\x1b[A\x1b[A\x1b[A\r");
    ASSERT_TRUE(console.waitFor("2\r\n> ")) << console.screen();
    // This console is killed: its lines are in the file all the same.
    console.type("return 'kept'\r");
    ASSERT_TRUE(console.waitFor("kept\r\n> ")) << console.screen();
  }
  EXPECT_NE(fileText(historyFile).find("kept"), std::string::npos) << fileText(historyFile);
  fs::remove_all(stateHome);
}

}  // namespace
}  // namespace quillet::console_test
