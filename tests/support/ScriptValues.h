#pragma once
// Texts, integers and lists of texts as script values, as a script hands them over, and the
// missing value and the empty result; short names, as the command tests spell hundreds of them.

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "library/ScriptValue.h"

namespace quillet::testing {

inline ScriptValue t(const char* text) { return ScriptValue(text); }
inline ScriptValue i(int64_t value) { return ScriptValue::integer(value); }
inline const ScriptValue kMissing = ScriptValue::missing();
// What a command that returns nothing returns.
inline const std::optional<ScriptValue> kEmpty;

inline ScriptList textList(std::initializer_list<const char*> items) {
  ScriptList list;
  for (const char* item : items) list.emplace_back(item);
  return list;
}

inline ScriptValue texts(std::initializer_list<const char*> items) { return ScriptValue(textList(items)); }

}  // namespace quillet::testing
