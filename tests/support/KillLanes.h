#pragma once
// What the kill tests share: lanes of launch, write, kill and check run side by side on threads
// of their own, and the kill itself, which notes what the applet had written by when.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/AppletProcess.h"

namespace quillet::testing {

struct KillLaneResult {
  int kills = 0;
  std::vector<std::string> failures;
};

// Runs runLane(lane) for each lane at once; reports every lane's failures (an exception included)
// and expects lanes * killsPerLane kills in all.
void runKillLanes(int lanes, int killsPerLane, const std::function<KillLaneResult(int lane)>& runLane);

// Lets the applet write until killAfterSeconds have passed, then kills it. Answers the highest
// counter that its idle handler returned as "written" more than settleSeconds before the kill
// (with room for a timer that fires late), or 0: what a relaunch must find at least.
int64_t killAndFindSettledCounter(AppletProcess& run, double killAfterSeconds, double settleSeconds);

}  // namespace quillet::testing
