// Commands that run programs as child processes and stop them.

#include "core/CommandRegistry.h"
#include "commands/ShellRunner.h"

namespace quillet {
namespace {

// Passes the two shell commands on to the runner, which starts a child from a record or stops
// children by key. Neither waits for a child: both answer std::nullopt, and output reaches the
// script later through the handler the record names.
CommandReply doCommand(ShellRunner& runner, const CommandInput& in) {
  if (in.record) runner.doCommand(*in.record);
  return std::nullopt;
}

CommandReply terminateCommand(ShellRunner& runner, const CommandInput& in) {
  if (in.value) runner.terminateCommand(*in.value);
  return std::nullopt;
}

constexpr CommandRowFor<ShellRunner> kShellCommandRows[] = {
    {FourCharCode("Cmd_"), FourCharCode("Run_"), "doCommand", ParameterReading::Record, doCommand},
    {FourCharCode("Cmd_"), FourCharCode("Quit"), "terminateCommand", ParameterReading::Value, terminateCommand},
};

}  // namespace

std::span<const CommandRowFor<ShellRunner>> shellCommands() { return kShellCommandRows; }

}  // namespace quillet
