/*
 * Drives an applet running as its own process over a JSON control channel and checks hot keys,
 * folder watching and commands by what it reports back. Settings go in as a record passed to a
 * handler call. Results are read from the state reply or from the "call" events that handlers
 * raise. Each test starts its own process, so no settings carry over from one to the next.
 */
#include <gtest/gtest.h>

#include "support/AppletProcess.h"

using nlohmann::json;
using quillet::testing::AppletProcess;

namespace {

json state(AppletProcess& p) { return p.request({{"op", "state"}})["state"]; }

void applyRecord(AppletProcess& p, json record) {
  p.request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
}

}  // namespace

TEST(EventsProcess, HotKeyPressedThroughTheControlChannel) {
  AppletProcess p("Lifecycle.app");
  applyRecord(p, {{"hotkeylist", json::array({{{"name", "A"}, {"keychar", "Space"}, {"modifierkeylist", {"command", "shift"}}}})}});
  // Command is 0x100 and shift 0x200, together 0x300, which is 768.
  EXPECT_EQ(state(p)["hotKeys"], json::parse(R"([{"name":"A","keyCode":49,"modifiers":768}])"));
  EXPECT_EQ(p.request({{"op", "hotkey"}, {"keycode", 49}, {"modifiers", {"shift", "command"}}})["fired"], 1);
  const auto call = p.waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "dohotkeya"; });
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"].size(), 2u);  // only the two app-info records
  // The key alone fires nothing: the modifiers must match too.
  EXPECT_EQ(p.request({{"op", "hotkey"}, {"keycode", 49}})["fired"], 0);
  EXPECT_FALSE(p.request({{"op", "hotkey"}, {"keycode", "space"}})["ok"]);
}

TEST(EventsProcess, TasksAndWatchInTheState) {
  AppletProcess p("Lifecycle.app");
  EXPECT_EQ(state(p)["watch"], nullptr);
  applyRecord(p, {{"fseventfolderlist", {"/tmp"}}});
  EXPECT_EQ(state(p)["watch"]["folders"], json::array({"/tmp"}));
  applyRecord(p, {{"command", {{"commandpath", "/bin/sleep"}, {"argvlist", {30}}, {"name", "nap"}}}});
  json tasks;
  // The task may be absent from the first replies, so the state is asked for up to 200 times. The
  // round trip of each request is the only delay.
  for (int i = 0; i < 200 && (tasks = state(p)["tasks"]).empty(); ++i) {
  }
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["key"], "nap");
  EXPECT_EQ(tasks[0]["mode"], "once");
  applyRecord(p, {{"terminatecommand", "*"}});
  EXPECT_TRUE(state(p)["tasks"].empty());
}

TEST(EventsProcess, ChildrenReadNothingFromTheControlChannel) {
  AppletProcess p("Lifecycle.app");
  // cat reading the runtime's input would swallow the requests that follow.
  applyRecord(p, {{"command", {{"commandpath", "/bin/cat"}, {"handler", "Read"}}}});
  // The handler name "Read" is lowercased and appended to "docommandresult". The empty result
  // shows that cat met the end of its input at once.
  const auto call = p.waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "docommandresultread"; });
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"][0], "");
  EXPECT_EQ(state(p)["phase"], "running");
}
