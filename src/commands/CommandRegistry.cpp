/*
 * Finds the command for an event or a name, reads its parameter and runs it. The constructor sorts
 * pointers to the rows twice, by code and by lower-cased name, so both lookups are binary
 * searches. runCommand then goes from descriptor to CommandInput to reply and back to a
 * descriptor, with readParameter filling just the input field the row's reading names. The
 * remaining functions are the shared reading rules that commands use for operands, records and
 * text forms.
 */
#include "commands/CommandRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/HollyhockAppDelegate.h"
#include "library/Text.h"

namespace quillet {

CommandRegistry::CommandRegistry(std::span<const std::span<const CommandRow>> families) {
  for (auto family : families)
    for (const auto& row : family) {
      // Only pointers are kept, so the families' arrays must outlive the registry; shared takes
      // them from the family functions for the whole run.
      byCode_.push_back(&row);
      byName_.emplace_back(lowercased(row.name), &row);
    }
  auto code = [](const CommandRow* r) { return std::pair(r->eventClass, r->eventId); };
  std::stable_sort(byCode_.begin(), byCode_.end(), [&](auto* a, auto* b) { return code(a) < code(b); });
  // Equal codes are neighbours after the sort, so one pass over adjacent pairs finds any
  // duplicate.
  auto dup = std::adjacent_find(byCode_.begin(), byCode_.end(), [&](auto* a, auto* b) { return code(a) == code(b); });
  if (dup != byCode_.end())
    throw std::logic_error(fmt::format("command {}/{} registered twice", (*dup)->eventClass.text(),
                                       (*dup)->eventId.text()));
  // Names, unlike codes, may repeat. The stable sort keeps equal names in registration order,
  // which is why findByName returns the first one registered.
  std::stable_sort(byName_.begin(), byName_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const CommandRegistry& CommandRegistry::shared() {
  static const std::span<const CommandRow> families[] = {
      coreCommands(),
      dictCommands(),
      listCommands(),
      textCommands(),
      regexCommands(),
      pathCommands(),
      shellCommands(),
  };
  static const CommandRegistry registry(families);
  return registry;
}

const CommandRow* CommandRegistry::find(FourCharCode eventClass, FourCharCode eventId) const {
  auto key = std::pair(eventClass, eventId);
  // This comparison must order rows exactly as the constructor's sort does, class before ID, or
  // the binary search misses rows that are there.
  auto it = std::lower_bound(byCode_.begin(), byCode_.end(), key, [](const CommandRow* r, const auto& k) {
    return std::pair(r->eventClass, r->eventId) < k;
  });
  return it != byCode_.end() && std::pair((*it)->eventClass, (*it)->eventId) == key ? *it : nullptr;
}

const CommandRow* CommandRegistry::findByName(std::string_view name) const {
  const std::string key = lowercased(name);
  auto it = std::lower_bound(byName_.begin(), byName_.end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  return it != byName_.end() && it->first == key ? it->second : nullptr;
}

namespace {

// A parameter that is absent or cannot be converted leaves its field empty, so commands must check
// before use.
CommandInput readParameter(ParameterReading reading, const std::optional<Descriptor>& parameter) {
  CommandInput input;
  std::optional<ScriptValue> value = parameter ? descriptorToValue(*parameter) : std::nullopt;
  switch (reading) {
    case ParameterReading::List:
      // A lone value becomes a list of one, so "a" and {"a"} reach the command alike; no value
      // gives an empty list.
      if (value && value->isList())
        input.list = std::move(value->list());
      else if (value)
        input.list.push_back(std::move(*value));
      break;
    case ParameterReading::Record:
      if (const ScriptRecord* record = value ? recordOf(*value) : nullptr) input.record = *record;
      break;
    case ParameterReading::Value: input.value = std::move(value); break;
    case ParameterReading::Text:
      if (value) input.text = textualForm(*value);
      break;
    // Passed on as the descriptor it came as, without the conversion's result.
    case ParameterReading::AsIs: input.raw = parameter; break;
  }
  return input;
}

}  // namespace

std::optional<Descriptor> runCommand(HollyhockAppDelegate& app, const CommandRow& row,
                                     const std::optional<Descriptor>& parameter) {
  // The try covers reading the parameter and converting the reply as well as the command itself.
  try {
    CommandInput input = readParameter(row.reading, parameter);
    // This only reports: the command still runs and has to cope with the absent record itself.
    if (row.reading == ParameterReading::Record && !input.record && app.diagnostics().enabled())
      app.diagnostics().report("command", fmt::format("{} takes a record ({{key = value, ...}}); its parameter was "
                                                      "something else and it did nothing",
                                                      row.name));
    CommandReply reply = row.run(app, std::move(input));
    if (!reply) return std::nullopt;
    return valueToDescriptor(*reply);
  } catch (const std::exception&) {
    // A failing command answers nothing; the applet goes on.
    return std::nullopt;
  }
}

namespace args {

// The pointer refers into the list and is null past its end, so it lasts only as long as the list
// does.
const ScriptValue* at(const ScriptList& list, size_t i) { return i < list.size() ? &list[i] : nullptr; }

std::string text(const ScriptList& list, size_t i) {
  const ScriptValue* v = at(list, i);
  if (!v) return {};
  // An absent item and one without a text form, such as a list or record, both come out as empty
  // text.
  return textualForm(*v).value_or(std::string());
}

std::string word(const ScriptList& list, size_t i) { return lowercased(text(list, i)); }

}  // namespace args

const ScriptRecord* recordOf(const ScriptValue& value) {
  static const ScriptRecord empty;
  if (value.isRecord()) return &value.record();
  // An empty list counts as a record without keys. The static object gives that case an address
  // that outlives the call; otherwise the pointer is into value itself.
  if (value.isList() && value.list().empty()) return &empty;
  return nullptr;
}

std::optional<std::string> textualForm(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Text: return value.text();
    case ScriptValue::Kind::Integer: return fmt::format("{}", value.integerValue().value);
    case ScriptValue::Kind::Real: {
      const auto& r = value.realValue();
      // Single-precision reals are printed as float: 0.1 held in single precision would print as
      // 0.10000000149011612 if formatted as a double.
      if (r.precision == RealPrecision::Single) return fmt::format("{}", float(r.value));
      return fmt::format("{}", r.value);
    }
    case ScriptValue::Kind::Boolean: return value.boolean() ? "1" : "0";
    case ScriptValue::Kind::Null: return "null";
    case ScriptValue::Kind::Missing: return "missing value";
    case ScriptValue::Kind::Constant: return value.constantCode().text();
    // Lists, records and the other remaining kinds have no text form.
    default: return std::nullopt;
  }
}

std::optional<std::string> textualFormOf(const ScriptRecord& record, std::string_view key) {
  const ScriptValue* v = findKey(record, key);
  // Nothing is returned both for an absent key and for a value without a text form.
  return v ? textualForm(*v) : std::nullopt;
}

}  // namespace quillet
