// The main script's properties survive SIGKILL: an applet that changes its properties on every
// idle tick is killed at random moments, and each relaunch must find every change made more
// than one journal interval before the kill.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "support/AppletProcess.h"
#include "support/TestApplet.h"


using nlohmann::json;
using quillet::testing::AppletProcess;
namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Timers fire a little after their time and a tick may be running when they are due.
constexpr double kLatency = 0.05;

struct LaneResult {
  int kills = 0;
  std::vector<std::string> failures;
};

LaneResult runLane(int lane, int kills, double interval) {
  LaneResult result;
  const std::string root = quillet::testing::makeTemporaryFolder();
  const std::string config = root + "/config";
  std::mt19937 random(4321 + lane);
  std::uniform_real_distribution<double> uptime(0.02, interval + 0.4);
  int64_t mustHave = 0;  // the counter as it stood more than an interval before the last kill

  auto fail = [&](std::string message) { result.failures.push_back(fmt::format("lane {}: {}", lane, message)); };
  for (int k = 0; k < kills; ++k) {
    AppletProcess run({.fixture = "PropertyWriter.app", .configFolder = config});
    run.request({{"op", "call"}, {"handler", "doGet"}});
    auto answer = run.waitForReturn("doget");
    if (!answer || !(*answer)["result"].contains("result")) {
      fail(fmt::format("relaunch {} did not answer", k));
      break;
    }
    const json got = (*answer)["result"]["result"];
    const int64_t found = got["n"].get<int64_t>();
    if (found < mustHave) fail(fmt::format("kill {}: found {}, but {} was written more than an interval before", k, found, mustHave));
    // The list written beside the counter is whole: consecutive counters.
    const json& items = got["recent"];
    for (size_t i = 1; items.is_array() && i < items.size(); ++i)
      if (items[i] != items[i - 1].get<int64_t>() + 1) fail(fmt::format("kill {}: the recent list is torn: {}", k, items.dump()));

    std::vector<std::pair<double, int64_t>> written;
    const double killAt = now() + uptime(random);
    run.waitForEvent(
        [&](const json& e) {
          if (e["event"] == "return" && e["handler"] == "doidle" && e.contains("result") && e["result"].contains("written"))
            written.emplace_back(now(), e["result"]["written"].get<int64_t>());
          return false;
        },
        killAt - now());
    run.killNow();
    ++result.kills;
    for (const auto& [when, n] : written)
      if (when < killAt - interval - kLatency) mustHave = std::max(mustHave, n);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}

void runKills(int lanes, int killsPerLane, double interval) {
  ::setenv("QUILLET_PROPERTY_JOURNAL_INTERVAL", fmt::format("{}", interval).c_str(), 1);
  std::vector<LaneResult> results(static_cast<size_t>(lanes));
  std::vector<std::thread> threads;
  for (int lane = 0; lane < lanes; ++lane)
    threads.emplace_back([&results, lane, killsPerLane, interval] {
      try {
        results[size_t(lane)] = runLane(lane, killsPerLane, interval);
      } catch (const std::exception& e) {
        results[size_t(lane)].failures.push_back(e.what());
      }
    });
  for (auto& t : threads) t.join();
  ::unsetenv("QUILLET_PROPERTY_JOURNAL_INTERVAL");
  int kills = 0;
  for (const auto& r : results) {
    kills += r.kills;
    for (const auto& failure : r.failures) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(kills, lanes * killsPerLane);
}

}  // namespace

// With a short journal interval, so that it stays quick.
TEST(PropertyKill, KillsLoseNothingOlderThanTheJournalInterval) { runKills(2, 12, 0.2); }

// At the real interval of one second; ctest gives it the label "kill".
TEST(PropertyKillFullStrength, TwoHundredKillsLoseNothingOlderThanASecond) { runKills(4, 50, 1.0); }

