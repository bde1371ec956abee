// Commands that look terms up in the dictionary.

#include <fmt/format.h>

#include "definitions/DefinitionCommands.h"
#include "definitions/DefinitionLookup.h"

namespace quillet {
namespace {

// An item given: present and not the missing value.
const ScriptValue* given(const ScriptList& list, size_t i) {
  const ScriptValue* item = args::at(list, i);
  return item && !item->isMissing() ? item : nullptr;
}

// The 0-based offset of the 1-based position item, never below 0; nothing when the item has no
// integer reading.
std::optional<int64_t> offsetOf(const ScriptValue& position) {
  const auto value = readInteger(position);
  if (!value) return std::nullopt;
  return std::max<int64_t>(int64_t(*value) - 1, 0);
}

bool isNumber(const ScriptValue& value) {
  return value.kind() == ScriptValue::Kind::Integer || value.kind() == ScriptValue::Kind::Real;
}

// What the panel and the definition are about: the term at a numeric position above 0, else (a
// position given as text, 0 or below, or no term there) the whole text.
std::string selectionOf(DefinitionLookup& lookup, const std::string& text, const ScriptValue& position) {
  const auto value = readInteger(position);
  if (isNumber(position) && value && *value > 0)
    if (auto range = lookup.termRange(text, *value - 1)) return range->text;
  return text;
}

CommandReply getTermRange(DefinitionLookup& lookup, const CommandInput& in) {
  const ScriptValue noTerm = ScriptList{ScriptValue::missing(), ScriptValue::missing()};
  const ScriptValue* position = given(in.list, 1);
  if (!given(in.list, 0) || !position) return noTerm;
  const auto offset = offsetOf(*position);
  if (!offset) return noTerm;
  const auto range = lookup.termRange(args::text(in.list, 0), *offset);
  if (!range) return noTerm;
  return ScriptList{ScriptValue(range->text), ScriptValue(fmt::format("pos={} len={}", range->start, range->length))};
}

CommandReply showDictionaryWindow(DefinitionLookup& lookup, const CommandInput& in) {
  const ScriptValue* position = given(in.list, 1);
  const ScriptValue* point = given(in.list, 2);
  if (!given(in.list, 0) || !position || !point) return ScriptValue::fittingInteger(0);
  // A point that is not a list of two numbers shows nothing.
  if (!point->isList() || point->list().size() != 2) return ScriptValue::fittingInteger(0);
  const auto x = readInteger(point->list()[0]);
  const auto y = readInteger(point->list()[1]);
  if (!x || !y) return ScriptValue::fittingInteger(0);
  // A fourth item names a text saved by the UI element commands, which the panel shows instead.
  std::string text = args::text(in.list, 0);
  if (const ScriptValue* saved = given(in.list, 3); saved && saved->isText() && lookup.savedText)
    if (auto savedText = lookup.savedText(saved->text())) text = std::move(*savedText);
  lookup.showPanel(selectionOf(lookup, text, *position), *x, *y);
  return ScriptValue::fittingInteger(1);
}

CommandReply copyTextDefinition(DefinitionLookup& lookup, const CommandInput& in) {
  const ScriptValue* position = given(in.list, 1);
  if (!given(in.list, 0) || !position) return ScriptValue::missing();
  const ScriptValue* name = given(in.list, 2);
  const std::optional<std::string> dictionary =
      name && name->isText() ? std::optional<std::string>(name->text()) : std::nullopt;
  const auto definition = lookup.definition(selectionOf(lookup, args::text(in.list, 0), *position), dictionary);
  if (!definition) return ScriptValue::missing();
  return ScriptValue(*definition);
}

constexpr CommandRowFor<DefinitionLookup> kDefinitionCommandRows[] = {
    {FourCharCode("DicS"), FourCharCode("Term"), "DCSGetTermRangeInString", ParameterReading::List, getTermRange},
    {FourCharCode("DicS"), FourCharCode("Show"), "HIDictionaryWindowShow", ParameterReading::List,
     showDictionaryWindow},
    {FourCharCode("DicS"), FourCharCode("Def_"), "DCSCopyTextDefinition", ParameterReading::List, copyTextDefinition},
};

}  // namespace

std::span<const CommandRowFor<DefinitionLookup>> definitionCommands() { return kDefinitionCommandRows; }

}  // namespace quillet
