// The shell runner in the runtime: its settings keys, its commands, and the running children in
// the control channel's state.

#include "core/CommandRegistry.h"
#include "commands/CommandSettings.h"
#include "commands/ShellRunner.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "library/ValueJson.h"

namespace quillet {
namespace {

void tasksState(ShellRunner& runner, nlohmann::json& state) {
  auto tasks = nlohmann::json::array();
  for (const auto& entry : runner.commandDicToTaskArrayDic())
    for (const auto& task : entry.tasks)
      tasks.push_back({{"key", valueToJson(entry.key)},
                       {"pid", task.pid},
                       {"mode", task.mode == TaskMode::Periodic ? "periodic" : "once"}});
  state["tasks"] = std::move(tasks);
}

const StateContributorFor<ShellRunner> kShellState[] = {tasksState};

constexpr HandlerEntry kShellHandlers[] = {
    {"doCommandResult<handler>", "output, error, status, command", "",
     "a shell command started with \"command\" or doCommand whose \"handler\" is <handler> ended"},
    {"doCommandResult", "output, error, status, command", "", "the same for a command whose \"handler\" is \"\""},
};

}  // namespace

void installShell(FeatureServices& services) {
  auto& runner = services.components.make<ShellRunner>(services.calls, services.log);
  services.settings.addRows(shellSettingsRows(), runner);
  services.commands.addFamily(shellCommands(), runner);
  services.control.addStateContributors(kShellState, runner);
  services.handlers.addEntries(kShellHandlers);
}

}  // namespace quillet
