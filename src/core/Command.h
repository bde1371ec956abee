#pragma once
// A command the script sends back to the runtime: a row of a static table that names its event
// class and ID, how its direct parameter is read, and a plain function of values and of the one
// component the command family works on (none for families that need nothing of the runtime).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Descriptor.h"
#include "library/FourCharCode.h"
#include "library/ScriptValue.h"
#include "library/TextualForm.h"

namespace quillet {

enum class ParameterReading {
  List,    // items in order; a single value is a one-item list; any failure gives the empty list
  Record,  // the record as converted (keys in the script's case); anything else is nothing
  Value,   // the value converted whole, or nothing
  Text,    // the parameter's text value, or nothing
  AsIs,    // the unconverted descriptor
};

// The direct parameter, read the way the command's row says; only that field is filled.
struct CommandInput {
  ScriptList list;
  std::optional<ScriptRecord> record;
  std::optional<ScriptValue> value;
  std::optional<std::string> text;
  std::optional<Descriptor> raw;
};

// nothing: the reply stays empty (the script gets no value); a value (possibly the missing
// value) is converted and answered.
using CommandReply = std::optional<ScriptValue>;
template <class Target>
struct CommandRowFor {
  FourCharCode eventClass;
  FourCharCode eventId;
  std::string_view name;
  ParameterReading reading;
  CommandReply (*run)(Target& target, const CommandInput& input);
};

template <>
struct CommandRowFor<void> {
  FourCharCode eventClass;
  FourCharCode eventId;
  std::string_view name;
  ParameterReading reading;
  CommandReply (*run)(const CommandInput& input);
};
using PlainCommandRow = CommandRowFor<void>;

// A row bound to its family's component when the runtime is put together.
struct CommandRow {
  FourCharCode eventClass;
  FourCharCode eventId;
  std::string_view name;
  ParameterReading reading;
  std::function<CommandReply(const CommandInput& input)> run;
};

// Helpers for the positional rules of list-reading commands.
namespace args {
// Item i as text: text as it is, numbers in decimal form, anything else by its textual form;
// "" when the item is absent.
std::string text(const ScriptList& list, size_t i);
// Item i lower-cased as an operation word.
std::string word(const ScriptList& list, size_t i);
// Item i or nothing when absent.
const ScriptValue* at(const ScriptList& list, size_t i);
}  // namespace args

// The row of a table of operations (rows with a lower-case `word`) that an operation word names;
// nothing when no row does.
template <class Row, size_t N>
constexpr const Row* rowForWord(const Row (&rows)[N], std::string_view word) {
  for (const Row& row : rows)
    if (row.word == word) return &row;
  return nullptr;
}

// An operation word and the function it runs.
template <class Function>
struct WordRow {
  std::string_view word;
  Function run;
};

// Texts as the script's list of texts.
ScriptValue textList(std::vector<std::string> texts);

// A value where a command expects a record: the record itself, or an empty record for the empty
// list (the script's {} is both); nothing for any other value.
const ScriptRecord* recordOf(const ScriptValue& value);

}  // namespace quillet
