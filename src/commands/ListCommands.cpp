// The list commands: list operations on a list in the dictionary store (DictHandleList) or on
// one the script passes in (ListHandle).

#include "core/CommandRegistry.h"
#include "commands/DictionaryStore.h"
#include "library/ListOperations.h"

namespace quillet {
namespace {


// The items after the operation word.
std::span<const ScriptValue> operandsAfter(const ScriptList& list, size_t word) {
  // The offset is capped at the list's size because subspan may not start past the end: with 2
  // items and word 2, min(2, 3) gives 2 and an empty span.
  return std::span<const ScriptValue>(list).subspan(std::min(list.size(), word + 1));
}

CommandReply dictHandleList(DictionaryStore& store, const CommandInput& in) {
  if (in.list.size() < 3) return std::nullopt;
  const std::string name = args::text(in.list, 0), key = args::text(in.list, 1);
  ScriptValue* stored = store.findValue(name, key);
  // An absent key gets an empty list before the operation word is looked at, so even a query
  // leaves one stored. The second lookup fetches the pointer, which setValue does not return.
  if (!stored) {
    store.setValue(name, key, ScriptValue(ScriptList{}));
    stored = store.findValue(name, key);
  } else if (!stored->isList()) {
    return std::nullopt;
  }
  const std::string word = args::text(in.list, 2);
  // The operation edits the stored list in place, which the store cannot notice, so any word that
  // is not a query must be followed by valueChanged.
  auto result = handleNSMutableArray(stored->list(), word, operandsAfter(in.list, 2));
  if (!isListQuery(word)) store.valueChanged(name, key);
  return result.value_or(ScriptValue::missing());
}

CommandReply listHandle(DictionaryStore&, const CommandInput& in) {
  if (in.list.size() < 2 || !in.list[0].isList()) return std::nullopt;
  // Works on a copy, since the input is const; the script gets the changed list back as item 1 of
  // the reply, with the operation's result or the missing value as item 2.
  ScriptList working = in.list[0].list();
  const std::string word = args::text(in.list, 1);
  auto result = handleNSMutableArray(working, word, operandsAfter(in.list, 1));
  return ScriptValue(ScriptList{ScriptValue(std::move(working)), result.value_or(ScriptValue::missing())});
}

constexpr CommandRowFor<DictionaryStore> kListCommandRows[] = {
    {FourCharCode("Dict"), FourCharCode("List"), "DictHandleList", ParameterReading::List, dictHandleList},
    {FourCharCode("Hndl"), FourCharCode("List"), "ListHandle", ParameterReading::List, listHandle},
};

}  // namespace

std::span<const CommandRowFor<DictionaryStore>> listCommands() { return kListCommandRows; }

}  // namespace quillet
