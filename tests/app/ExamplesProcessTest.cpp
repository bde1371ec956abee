// The example applets a user would keep, each driven end to end through the control channel on
// the headless backend.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/AppletProcess.h"
#include "support/TestApplet.h"

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
namespace fs = std::filesystem;

namespace {

// Each call asks the applet afresh, so a value kept from before a step does not show what that
// step changed.
json statusItem(AppletProcess& p) { return p.request({{"op", "state"}})["state"]["statusItem"]; }

// Entries without a title are left out, so an index here can be lower than the entry's index in
// the menu's items. The item must hold a menu with items: on a const json, operator[] does not
// create a missing key.
std::vector<std::string> menuTitles(const json& item) {
  std::vector<std::string> titles;
  for (const auto& entry : item["menu"]["items"])
    if (entry.contains("title")) titles.push_back(entry["title"]);
  return titles;
}

json send(AppletProcess& p, const char* cls, const char* event, json param) {
  return p.request({{"op", "send"}, {"class", cls}, {"event", event}, {"param", std::move(param)}});
}

}  // namespace

TEST(ExamplesProcessTest, PomodoroCountsDownWorkThenRestAndCountsWhatItFinished) {
  AppletProcess p(AppletLaunch{.fixture = "Pomodoro.app", .example = true});
  ASSERT_TRUE(p.waitForReturn("dorun"));
  EXPECT_EQ(statusItem(p)["title"], "🍅 0");
  // Short periods, set as a user would through the store.
  send(p, "Dict", "SetV", {"pomodoro", "workSeconds", 2});
  // 61 seconds makes the title carry into minutes: it reads 1:01, with the seconds padded to two
  // digits.
  send(p, "Dict", "SetV", {"pomodoro", "restSeconds", 61});
  ASSERT_TRUE(p.request({{"op", "choose"}, {"path", {"Start"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(statusItem(p)["title"], "🍅 0:02");
  EXPECT_EQ(menuTitles(statusItem(p))[0], "Stop");
  // The idle timer's ticks, called at once instead of waited for.
  for (int tick = 0; tick < 2; ++tick) p.request({{"op", "call"}, {"handler", "doIdle"}});
  // Two ticks use up the two seconds of work, and the rest that follows shows its full length.
  json item = statusItem(p);
  EXPECT_EQ(item["title"], "☕ 1:01");
  EXPECT_EQ(menuTitles(item)[1], "Finished: 1");
  ASSERT_TRUE(p.request({{"op", "choose"}, {"path", {"Stop"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  // Stopping during the rest keeps the finished work period, so the count has gone from 0 to 1.
  EXPECT_EQ(statusItem(p)["title"], "🍅 1");
}

TEST(ExamplesProcessTest, InboxListsTheFolderAndKeepsDirectiveLookingNamesAsItems) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  AppletProcess p(AppletLaunch{.fixture = "Inbox.app", .example = true});
  ASSERT_TRUE(p.waitForReturn("dorun"));
  send(p, "Dict", "SetV", {"inbox", "folder", folder});
  // The first doRun returned before the folder was in the store, so the handler is run again with
  // the setting in place.
  p.request({{"op", "call"}, {"handler", "doRun"}});
  EXPECT_EQ(menuTitles(statusItem(p))[0], "(empty)");
  std::ofstream(folder + "/---disable") << "x";
  std::ofstream(folder + "/notes.txt") << "x";
  std::ofstream(folder + "/two\nlines.txt") << "x";
  // The folder watch may deliver the three files in one batch or in several.
  json item = json::object();
  // The empty object has no title, so the loop waits at least once. It stops as soon as the title
  // counts three: after a single batch with all the files, another wait could find nothing to
  // return for.
  for (int batch = 0; batch < 3 && item.value("title", "") != "📥 3"; ++batch) {
    ASSERT_TRUE(p.waitForReturn("dofsevent", 30));
    item = statusItem(p);
  }
  EXPECT_EQ(item["title"], "📥 3");
  const auto titles = menuTitles(item);
  // The titles are indexed up to 2 below, so a shorter list must end the test here.
  ASSERT_GE(titles.size(), 3u);
  EXPECT_EQ(titles[0], "---disable");
  EXPECT_EQ(titles[1], "notes.txt");
  EXPECT_EQ(titles[2], "two\nlines.txt") << "a name with a newline is one item";
  // Entry 1 follows the name that looks like a directive. An entry without an "enabled" key counts
  // as enabled.
  EXPECT_NE(item["menu"]["items"][1].value("enabled", true), false) << "the file name disabled nothing";
  fs::remove_all(folder);
}

TEST(ExamplesProcessTest, StampTakesATimeStampOnCtrlAltT) {
  AppletProcess p(AppletLaunch{.fixture = "Stamp.app", .example = true});
  ASSERT_TRUE(p.waitForReturn("dorun"));
  json hotKeys = p.request({{"op", "state"}})["state"]["hotKeys"];
  ASSERT_EQ(hotKeys.size(), 1u);
  EXPECT_EQ(hotKeys[0]["name"], "Stamp");
  // T is key code 17.
  EXPECT_EQ(p.request({{"op", "hotkey"}, {"keycode", 17}, {"modifiers", {"control", "option"}}})["fired"], 1);
  // The handler must have returned before the store is read for its stamp.
  ASSERT_TRUE(p.waitForReturn("dohotkeystamp"));
  json stamps = send(p, "Dict", "GetL", {"stamp", "stamps"})["reply"];
  ASSERT_EQ(stamps.size(), 1u);
  const std::string stamp = stamps[0];
  // Ten characters of date, a space and eight of time make 19.
  EXPECT_EQ(stamp.size(), 19u) << stamp;  // 2026-01-01 12:00:00
  json item = statusItem(p);
  EXPECT_EQ(item["title"], "⏱ " + stamp);
  EXPECT_EQ(menuTitles(item)[0], stamp);
  // Choosing the stamp copies it.
  ASSERT_TRUE(p.request({{"op", "choose"}, {"path", {stamp}}})["ok"]);
  EXPECT_EQ(p.request({{"op", "pasteboard"}})["clipboard"], stamp);
  // The same hot key by its character.
  EXPECT_EQ(p.request({{"op", "hotkey"}, {"keychar", "t"}, {"modifiers", {"ctrl", "alt"}}})["fired"], 1);
  ASSERT_TRUE(p.waitForReturn("dohotkeystamp"));
}
