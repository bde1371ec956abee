// The running children in the control channel's state.

#include "app/ControlChannel.h"
#include "commands/ShellRunner.h"
#include "core/HollyhockAppDelegate.h"
#include "core/ValueJson.h"

namespace quillet {
namespace {

// Adds a flat "tasks" array to the state, one object per filed child, so children filed under the
// same key repeat it.
void tasksState(HollyhockAppDelegate& app, nlohmann::json& state) {
  auto tasks = nlohmann::json::array();
  // An entry whose tasks have all ended adds nothing; with no children at all the array is still
  // written, empty.
  for (const auto& entry : app.shellRunner().commandDicToTaskArrayDic())
    for (const auto& task : entry.tasks)
      tasks.push_back({{"key", valueToJson(entry.key)},
                       {"pid", task.pid},
                       {"mode", task.mode == TaskMode::Periodic ? "periodic" : "once"}});
  state["tasks"] = std::move(tasks);
}

const StateContributor kState[] = {tasksState};

}  // namespace

std::span<const StateContributor> shellStateContributors() { return kState; }

}  // namespace quillet
