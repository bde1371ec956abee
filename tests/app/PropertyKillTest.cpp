// The main script's properties survive SIGKILL: an applet that changes its properties on every
// idle tick is killed at random moments, and each relaunch must find every change made more
// than one journal interval before the kill.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/AppletProcess.h"
#include "support/KillLanes.h"
#include "support/TestApplet.h"

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::KillLaneResult;
namespace fs = std::filesystem;

namespace {

KillLaneResult runLane(int lane, int kills, double interval) {
  KillLaneResult result;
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

    mustHave = std::max(mustHave, quillet::testing::killAndFindSettledCounter(run, uptime(random), interval));
    ++result.kills;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}

void runKills(int lanes, int killsPerLane, double interval) {
  ::setenv("QUILLET_PROPERTY_JOURNAL_INTERVAL", fmt::format("{}", interval).c_str(), 1);
  quillet::testing::runKillLanes(lanes, killsPerLane,
                                 [killsPerLane, interval](int lane) { return runLane(lane, killsPerLane, interval); });
  ::unsetenv("QUILLET_PROPERTY_JOURNAL_INTERVAL");
}

}  // namespace

// With a short journal interval, so that it stays quick.
TEST(PropertyKill, KillsLoseNothingOlderThanTheJournalInterval) { runKills(2, 12, 0.2); }

// At the real interval of one second; ctest gives it the label "kill".
TEST(PropertyKillFullStrength, TwoHundredKillsLoseNothingOlderThanASecond) { runKills(4, 50, 1.0); }

