// Commands that run programs as child processes and stop them.

#include "commands/CommandRegistry.h"
#include "commands/ShellRunner.h"
#include "core/HollyhockAppDelegate.h"

namespace quillet {
namespace {

using App = HollyhockAppDelegate;

CommandReply doCommand(App& app, const CommandInput& in) {
  if (in.record) app.shellRunner().doCommand(*in.record);
  return std::nullopt;
}

CommandReply terminateCommand(App& app, const CommandInput& in) {
  if (in.value) app.shellRunner().terminateCommand(*in.value);
  return std::nullopt;
}

constexpr CommandRow kRows[] = {
    {FourCharCode("Cmd_"), FourCharCode("Run_"), "doCommand", ParameterReading::Record, doCommand},
    {FourCharCode("Cmd_"), FourCharCode("Quit"), "terminateCommand", ParameterReading::Value, terminateCommand},
};

}  // namespace

std::span<const CommandRow> shellCommands() { return kRows; }

}  // namespace quillet
