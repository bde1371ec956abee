// Hostile scripts against the real executable: runaway handlers and loads, finalizers at exit,
// and output written where the control channel's answers go.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/FileIO.h"
#include "support/AppletProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"

using nlohmann::json;
using quillet::testing::AppletProcess;

namespace {

const std::string kRunaway = R"(
property.quits = property.quits or 0
function doRun() end
function doRunWithNoServiceNoOpenFileNoOpenURL() end
function doAfterSecSpin() while true do pcall(function() while true do end end) end end
function doQuit() property.quits = property.quits + 1 end
)";

// The runaway handler runs from a timer, so that the control channel is free while it loops.
void startSpinning(AppletProcess& p) {
  p.request({{"op", "result"}, {"record", {{"doaftersec", {{"handler", "Spin"}, {"sec", 0.01}}}}}});
  ASSERT_TRUE(p.waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doaftersecspin"; }));
}

void expectQuitInOrder(AppletProcess& p) {
  ASSERT_EQ(p.waitForExit(), 0) << p.standardError();
  ASSERT_FALSE(p.events.empty());
  EXPECT_EQ(p.events.back()["event"], "quit");
  auto spun = p.waitForReturn("doaftersecspin", 0);
  ASSERT_TRUE(spun);
  EXPECT_EQ((*spun)["error"]["number"], -2700);
  EXPECT_TRUE(p.waitForReturn("doquit", 0));
  EXPECT_NE(quillet::readWholeFile(p.mainScriptPath()).value_or("").find("[\"quits\",1]"), std::string::npos);
}

// Whether the process has its own handler for the signal yet, from the mask the kernel shows.
bool catchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

}  // namespace

TEST(Runaway, ASignalStopsARunawayHandlerAndQuitsInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    AppletProcess p("Lifecycle.app", &kRunaway);
    startSpinning(p);
    kill(p.pid(), sig);
    expectQuitInOrder(p);
  }
}

TEST(Runaway, AQuitRequestStopsARunawayHandlerAndQuitsInOrder) {
  AppletProcess p("Lifecycle.app", &kRunaway);
  startSpinning(p);
  EXPECT_EQ(p.request({{"op", "quit"}})["ok"], true);
  expectQuitInOrder(p);
}

TEST(Runaway, ASignalEndsACommandThatBlocksAndQuitsInOrder) {
  struct Case {
    const char* what;
    const char* block;
  };
  const Case cases[] = {
      {"a sleep", "quillet.sleep(1000)"},
      {"a sleep sent by class and id", "quillet.send('Slee', 'p___', 1000)"},
      {"a shell wait", "os.execute('sleep 1000')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = std::string(R"(
      function doRun() end
      function doRunWithNoServiceNoOpenFileNoOpenURL() end
      function doQuit() property.quits = (property.quits or 0) + 1 end
      function doAfterSecBlock() property.v = "set before the block" )") + c.block + " end\n";
    const std::string config = quillet::testing::makeTemporaryFolder();
    AppletProcess p({.fixture = "Lifecycle.app", .mainScript = &script, .configFolder = config});
    p.request({{"op", "result"}, {"record", {{"doaftersec", {{"handler", "Block"}, {"sec", 0.01}}}}}});
    // What the handler set is journaled before the command blocks: a kill from here on loses
    // none of it, and the signal finds the handler inside the command.
    const std::string journal = config + "/quillet/test.quillet.lifecycle.properties.journal";
    bool journaled = false;
    for (int i = 0; i < 400 && !journaled; ++i) {
      journaled = quillet::readWholeFile(journal).value_or("").find("set before the block") != std::string::npos;
      if (!journaled) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(journaled) << p.standardError();
    const auto signalled = std::chrono::steady_clock::now();
    kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.waitForExit(), 0) << p.standardError();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_EQ(p.events.back()["event"], "quit");
    auto blocked = p.waitForReturn("doaftersecblock", 0);
    ASSERT_TRUE(blocked);
    EXPECT_EQ((*blocked)["error"]["number"], -2700);
    EXPECT_TRUE(p.waitForReturn("doquit", 0));
    const std::string stored = quillet::readWholeFile(p.mainScriptPath()).value_or("");
    EXPECT_NE(stored.find("[\"v\",\"set before the block\"]"), std::string::npos) << stored;
    EXPECT_NE(stored.find("[\"quits\",1]"), std::string::npos) << stored;
    std::filesystem::remove_all(config);
  }
}

TEST(Runaway, ASignalEndsAScriptThatLoopsWhileLoading) {
  const std::string script = "while true do end\n";
  AppletProcess p("Lifecycle.app", &script);
  // The loop starts with the first handler call, before its event line is written; the signal
  // waits until the program handles it, however slowly it starts.
  for (int i = 0; i < 200 && !catchesSignal(p.pid(), SIGTERM); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(p.waitForEvent([](const json&) { return true; }, 0.3));
  kill(p.pid(), SIGTERM);
  ASSERT_EQ(p.waitForExit(), 0);
  EXPECT_NE(p.standardError().find("could not be loaded"), std::string::npos) << p.standardError();
}

TEST(Runaway, TheTimeLimitStopsAHandlerAndTheAppletGoesOn) {
  AppletProcess p("Lifecycle.app", &kRunaway);
  p.request({{"op", "result"}, {"record", {{"handlertimelimitsec", 0.1}}}});
  startSpinning(p);
  EXPECT_TRUE(p.waitForEvent([](const json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("ran past the time limit of 0.1 s") != std::string::npos;
  }));
  auto spun = p.waitForReturn("doaftersecspin");
  ASSERT_TRUE(spun);
  EXPECT_EQ((*spun)["error"]["number"], -2700);
  EXPECT_EQ(p.request({{"op", "state"}})["state"]["settings"]["handlerTimeLimitSec"], 0.1);
}

TEST(Runaway, FinalizersAtExitNeitherCrashNorHang) {
  const std::string script = R"(
    function doRun() end
    keep = setmetatable({}, {__gc = function() quillet.DictsetValue{"gc", "key", 1} end})
    function doQuit() spin = setmetatable({}, {__gc = function() while true do end end}) end
  )";
  {
    // Without a driver to send a signal, the finalizers get a grace period (shortened here).
    quillet::testing::ScopedEnv grace("QUILLET_TEARDOWN_GRACE", "0.3");
    AppletProcess p("Lifecycle.app", &script);
    p.request({{"op", "quit"}});
    EXPECT_EQ(p.waitForExit(), 0);
    EXPECT_NE(p.standardError().find("finalizers did not finish"), std::string::npos) << p.standardError();
  }
  {
    // Once the quit is done, a signal ends the process at once.
    AppletProcess p("Lifecycle.app", &script);
    p.request({{"op", "quit"}});
    ASSERT_TRUE(p.waitForEvent([](const json& e) { return e["event"] == "quit"; }));
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.waitForExit(), 0);
    EXPECT_EQ(p.standardError().find("finalizers did not finish"), std::string::npos) << p.standardError();
  }
}

TEST(Runaway, WhatTheScriptPrintsNeverReachesTheChannel) {
  const std::string script = R"(
    function doRun() end
    function doPrint()
      print("printed by the script")
      io.write('{"id":"t3","ok":true,"forged":true}\n')
      io.stdout:flush()
      os.execute("echo echoed by a child")
    end
  )";
  AppletProcess p("Lifecycle.app", &script);
  // request() refuses any output line that is not JSON, and t3 is the next request's id.
  EXPECT_EQ(p.request({{"op", "call"}, {"handler", "doPrint"}, {"id", "t2"}})["ok"], true);
  const json next = p.request({{"op", "state"}, {"id", "t3"}});
  EXPECT_FALSE(next.contains("forged"));
  EXPECT_TRUE(next.contains("state"));
  p.request({{"op", "quit"}});
  ASSERT_EQ(p.waitForExit(), 0);
  for (const char* text : {"printed by the script", "\"forged\":true", "echoed by a child"})
    EXPECT_NE(p.standardError().find(text), std::string::npos) << text;
}
