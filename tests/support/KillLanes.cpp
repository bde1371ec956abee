#include "support/KillLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "support/MonotonicClock.h"

namespace quillet::testing {
namespace {

// Timers fire a little after their time and a tick may be running when they are due.
constexpr double kTickLatency = 0.05;

}  // namespace

void runKillLanes(int lanes, int killsPerLane, const std::function<KillLaneResult(int lane)>& runLane) {
  std::vector<KillLaneResult> results(static_cast<size_t>(lanes));
  std::vector<std::thread> threads;
  for (int lane = 0; lane < lanes; ++lane)
    threads.emplace_back([&results, &runLane, lane] {
      try {
        results[size_t(lane)] = runLane(lane);
      } catch (const std::exception& e) {
        results[size_t(lane)].failures.push_back(e.what());
      }
    });
  for (auto& t : threads) t.join();
  int kills = 0;
  for (const auto& r : results) {
    kills += r.kills;
    for (const auto& failure : r.failures) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(kills, lanes * killsPerLane);
}

int64_t killAndFindSettledCounter(AppletProcess& run, double killAfterSeconds, double settleSeconds) {
  // Each idle tick's counter is noted with the time it was read, never earlier than the time it
  // was written.
  std::vector<std::pair<double, int64_t>> written;
  const double killAt = monotonicSeconds() + killAfterSeconds;
  run.waitForEvent(
      [&](const nlohmann::json& e) {
        if (e["event"] == "return" && e["handler"] == "doidle" && e.contains("result") && e["result"].contains("written"))
          written.emplace_back(monotonicSeconds(), e["result"]["written"].get<int64_t>());
        return false;
      },
      killAt - monotonicSeconds());
  run.killNow();
  int64_t settled = 0;
  for (const auto& [when, n] : written)
    if (when < killAt - settleSeconds - kTickLatency) settled = std::max(settled, n);
  return settled;
}

}  // namespace quillet::testing
