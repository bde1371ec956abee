// The dictionary store survives SIGKILL: an applet that writes to its store on every idle tick is
// killed at random moments, and each relaunch must find every change made more than a second
// before the kill.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "library/FileIO.h"
#include "platform/PropertyList.h"
#include "support/AppletProcess.h"
#include "support/KillLanes.h"
#include "support/TestApplet.h"

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::KillLaneResult;
namespace fs = std::filesystem;

namespace {

json sendToStore(AppletProcess& p, const char* eventId, json param) {
  return p.request({{"op", "send"}, {"class", "Dict"}, {"id", eventId}, {"param", std::move(param)}});
}

// Launch, let it write for a random while, kill, check the files, and again.
KillLaneResult runLane(int lane, int kills) {
  KillLaneResult result;
  const std::string root = quillet::testing::makeTemporaryFolder();
  const std::string config = root + "/config";
  const std::string defaults = config + "/quillet/test.quillet.dictwriter.plist";
  std::mt19937 random(1234 + lane);
  std::uniform_real_distribution<double> uptime(0.02, 1.4);
  int64_t mustHave = 0;  // the counter as it stood more than a second before the last kill

  auto fail = [&](std::string message) { result.failures.push_back(fmt::format("lane {}: {}", lane, message)); };
  for (int k = 0; k < kills; ++k) {
    AppletProcess run({.fixture = "DictWriter.app", .configFolder = config});
    const json answer = sendToStore(run, "GetV", {"prefs", "n", 0});
    if (!answer.contains("reply")) {
      fail(fmt::format("relaunch {} did not answer", k));
      break;
    }
    const int64_t found = answer["reply"].get<int64_t>();
    if (found < mustHave) fail(fmt::format("kill {}: found {}, but {} was written more than a second before", k, found, mustHave));
    // The list written beside the counter is whole: consecutive counters.
    const json items = sendToStore(run, "GetL", {"prefs", "recent"})["reply"];
    for (size_t i = 1; items.is_array() && i < items.size(); ++i)
      if (items[i] != items[i - 1].get<int64_t>() + 1) fail(fmt::format("kill {}: the recent list is torn: {}", k, items.dump()));

    mustHave = std::max(mustHave, quillet::testing::killAndFindSettledCounter(run, uptime(random), 1.0));
    ++result.kills;

    if (auto contents = quillet::readWholeFile(defaults)) {
      if (!quillet::readPropertyListXml(*contents).complete) fail(fmt::format("kill {}: the defaults file does not parse", k));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}

}  // namespace

TEST(DictKillFullStrength, TwoHundredKillsLoseNothingOlderThanASecond) {
  constexpr int kLanes = 4, kKillsPerLane = 50;
  quillet::testing::runKillLanes(kLanes, kKillsPerLane, [](int lane) { return runLane(lane, kKillsPerLane); });
}
