#include "core/CommandRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/Diagnostics.h"
#include "library/Text.h"

namespace quillet {

void CommandRegistry::addFamily(std::span<const PlainCommandRow> rows) {
  for (const auto& row : rows)
    add({row.eventClass, row.eventId, row.name, row.reading, row.run});
}

void CommandRegistry::add(CommandRow row) {
  auto code = [](const CommandRow* r) { return std::pair(r->eventClass, r->eventId); };
  const auto key = std::pair(row.eventClass, row.eventId);
  auto at = std::lower_bound(byCode_.begin(), byCode_.end(), key, [&](const CommandRow* r, const auto& k) { return code(r) < k; });
  if (at != byCode_.end() && code(*at) == key)
    throw std::logic_error(fmt::format("command {}/{} registered twice", row.eventClass.text(), row.eventId.text()));
  owned_.push_back(std::make_unique<CommandRow>(std::move(row)));
  const CommandRow* added = owned_.back().get();
  byCode_.insert(at, added);
  // After the rows of the same name registered before it: findByName answers the first.
  std::string name = lowercased(added->name);
  auto named = std::upper_bound(byName_.begin(), byName_.end(), name,
                                [](const std::string& n, const auto& entry) { return n < entry.first; });
  byName_.emplace(named, std::move(name), added);
}

const CommandRow* CommandRegistry::find(FourCharCode eventClass, FourCharCode eventId) const {
  auto key = std::pair(eventClass, eventId);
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

CommandInput readParameter(ParameterReading reading, const std::optional<Descriptor>& parameter) {
  CommandInput input;
  std::optional<ScriptValue> value = parameter ? descriptorToValue(*parameter) : std::nullopt;
  switch (reading) {
    case ParameterReading::List:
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
    case ParameterReading::AsIs: input.raw = parameter; break;
  }
  return input;
}

}  // namespace

std::optional<Descriptor> serveCommand(const CommandRow& row, const std::optional<Descriptor>& parameter,
                                       Diagnostics* diagnostics) {
  try {
    CommandInput input = readParameter(row.reading, parameter);
    if (row.reading == ParameterReading::Record && !input.record && diagnostics && diagnostics->enabled())
      diagnostics->report("command", fmt::format("{} takes a record ({{key = value, ...}}); its parameter was "
                                                 "something else and it did nothing",
                                                 row.name));
    CommandReply reply = row.run(input);
    if (!reply) return std::nullopt;
    return valueToDescriptor(*reply);
  } catch (const std::exception&) {
    // A failing command answers nothing; the applet goes on.
    return std::nullopt;
  }
}

namespace args {

const ScriptValue* at(const ScriptList& list, size_t i) { return i < list.size() ? &list[i] : nullptr; }

std::string text(const ScriptList& list, size_t i) {
  const ScriptValue* v = at(list, i);
  if (!v) return {};
  return textualForm(*v).value_or(std::string());
}

std::string word(const ScriptList& list, size_t i) { return lowercased(text(list, i)); }

}  // namespace args

ScriptValue textList(std::vector<std::string> texts) {
  ScriptList list;
  list.reserve(texts.size());
  for (auto& text : texts) list.emplace_back(std::move(text));
  return ScriptValue(std::move(list));
}

const ScriptRecord* recordOf(const ScriptValue& value) {
  static const ScriptRecord empty;
  if (value.isRecord()) return &value.record();
  if (value.isList() && value.list().empty()) return &empty;
  return nullptr;
}

std::string severalParametersAdvice(std::string_view name, int given) {
  return fmt::format("quillet.{} takes one parameter, here {} were given: write quillet.{}{{a, b, ...}}, not "
                     "quillet.{}(a, b, ...)",
                     name, given, name, name);
}

}  // namespace quillet
