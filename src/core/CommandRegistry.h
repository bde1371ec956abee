#pragma once
// Every command family's rows merged into one table, looked up by class and ID or by name.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/BoundToTarget.h"
#include "core/Command.h"

namespace quillet {

class AppRecords;
class Diagnostics;
class DictionaryStore;
class HandlerCallService;
struct HandlerEntry;
class SettingsInterpreter;
class ShellRunner;
class SystemLog;
namespace platform {
class Launcher;
class Pasteboard;
class Workspace;
}

class CommandRegistry {
public:
  // Each family bound to its component; throws std::logic_error when a row's class and ID are
  // taken already.
  template <class Target>
  void addFamily(std::span<const CommandRowFor<Target>> rows, Target& target) {
    for (const auto& row : rows)
      add({row.eventClass, row.eventId, row.name, row.reading, boundToTarget(row.run, target)});
  }
  void addFamily(std::span<const PlainCommandRow> rows);
  void add(CommandRow row);

  const CommandRow* find(FourCharCode eventClass, FourCharCode eventId) const;
  // Name compared ignoring case; the first row registered under it.
  const CommandRow* findByName(std::string_view name) const;
  std::span<const CommandRow* const> rows() const { return byCode_; }

private:
  std::vector<std::unique_ptr<CommandRow>> owned_;
  std::vector<const CommandRow*> byCode_;  // sorted by class, then ID
  std::vector<std::pair<std::string, const CommandRow*>> byName_;  // sorted lower-case names
};

// Reads the parameter the way the row says, runs the command and converts its reply. Nothing
// for an empty reply (also when the reply cannot be converted). Never throws. A record command
// given something else is told to diagnostics, when given.
std::optional<Descriptor> serveCommand(const CommandRow& row, const std::optional<Descriptor>& parameter,
                                       Diagnostics* diagnostics = nullptr);

// What the core commands work on.
struct CoreCommandTarget {
  HandlerCallService& calls;
  SettingsInterpreter& settings;
  AppRecords& appRecords;
  platform::Workspace& workspace;
  SystemLog& log;
};

// What to write instead of quillet.name(a, b, ...) with given parameters: a command takes one.
std::string severalParametersAdvice(std::string_view name, int given);

// What the commands that open URLs and files work on.
struct OpenCommandTarget {
  platform::Launcher& launcher;
  SystemLog& log;
};

// The families, one function per command-family file.
std::span<const CommandRowFor<CoreCommandTarget>> coreCommands();
// The handler the core commands call (runHandler's).
std::span<const HandlerEntry> coreCommandHandlers();
std::span<const CommandRowFor<DictionaryStore>> dictCommands();
std::span<const CommandRowFor<DictionaryStore>> listCommands();
std::span<const PlainCommandRow> textCommands();
std::span<const PlainCommandRow> regexCommands();
std::span<const PlainCommandRow> pathCommands();
std::span<const CommandRowFor<ShellRunner>> shellCommands();
std::span<const CommandRowFor<platform::Pasteboard>> clipboardCommands();
std::span<const CommandRowFor<OpenCommandTarget>> openCommands();

}  // namespace quillet
