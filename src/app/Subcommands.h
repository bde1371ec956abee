#pragma once
// The quillet program's commands besides `run`, one row each: `quillet <name> args...`.

#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/AppletBundle.h"

namespace quillet {

struct Subcommand {
  std::string_view name;
  // args are the words after the name; the exit status.
  int (*run)(const std::vector<std::string>& args);
};

std::span<const Subcommand> subcommands();

// `quillet help [topic]`.
int helpCommand(const std::vector<std::string>& args);
// `quillet new Name [--id org.example.name]`.
int newCommand(const std::vector<std::string>& args);
// `quillet check App.app`.
int checkCommand(const std::vector<std::string>& args);
// `quillet install App.app` and `quillet uninstall App.app`.
int installCommand(const std::vector<std::string>& args);
int uninstallCommand(const std::vector<std::string>& args);

// Why the bundle's main script cannot be run (one line naming its path), or nothing.
std::optional<std::string> mainScriptProblem(const AppletBundle& bundle);

// The usage lines of every command, for --help and mistakes on the command line.
extern const char* const kQuilletUsage;

}  // namespace quillet
