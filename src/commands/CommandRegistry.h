#pragma once
// Every command family's rows merged into one table, looked up by class and ID or by name.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/Command.h"

namespace quillet {

class CommandRegistry {
public:
  // Merges the families; throws std::logic_error when two rows share a class and ID.
  explicit CommandRegistry(std::span<const std::span<const CommandRow>> families);
  // The table of every family this runtime has.
  static const CommandRegistry& shared();

  const CommandRow* find(FourCharCode eventClass, FourCharCode eventId) const;
  // Name compared ignoring case; the first row registered under it.
  const CommandRow* findByName(std::string_view name) const;
  std::span<const CommandRow* const> rows() const { return byCode_; }

private:
  std::vector<const CommandRow*> byCode_;  // sorted by class, then ID
  std::vector<std::pair<std::string, const CommandRow*>> byName_;  // sorted lower-case names
};

// Reads the parameter the way the row says, runs the command and converts its reply. Nothing
// for an empty reply (also when the reply cannot be converted). Never throws.
std::optional<Descriptor> serveCommand(HollyhockAppDelegate& app, const CommandRow& row,
                                     const std::optional<Descriptor>& parameter);

// The families, one function per command-family file.
std::span<const CommandRow> coreCommands();
std::span<const CommandRow> dictCommands();
std::span<const CommandRow> listCommands();
std::span<const CommandRow> textCommands();
std::span<const CommandRow> regexCommands();
std::span<const CommandRow> pathCommands();
std::span<const CommandRow> shellCommands();

}  // namespace quillet
