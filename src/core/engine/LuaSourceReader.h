#pragma once
// What a script's source says without running it: its table constructors with their literal
// values, its calls of commands (`quillet.Name(...)`), and its text literals. Read over Lua 5.4's
// own lexical rules (names, short and long strings with their escapes, numbers, comments), so a
// key inside a string or a comment is never taken for one in a table. `quillet check` reads it;
// the script has loaded before, so its syntax is sound, but any text gives a defined reading.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/ScriptValue.h"

namespace quillet {

// A table constructor's field with a name: `key = value` or `["key"] = value`.
struct ConstructorField {
  std::string key;
  int line = 0;
  // The value when the source spells it out (a string, number, boolean or constructor of such
  // values); the missing value for any other expression. A constructor with named fields is a
  // record of them; one with positional items only is a list of them.
  ScriptValue value;
};

struct TableConstructor {
  int line = 0;
  // Right after `return`: what a handler gives back, a settings record.
  bool returned = false;
  std::vector<ConstructorField> fields;
};

// `quillet.Name(a, b)`, `quillet.Name{...}` or `quillet.Name "text"`.
struct CommandCall {
  std::string name;
  int line = 0;
  int arguments = 0;
};

struct SourceReading {
  // Every constructor, nested ones included, in the order they open.
  std::vector<TableConstructor> constructors;
  std::vector<CommandCall> calls;
  // Every short or long string literal's text.
  std::set<std::string, std::less<>> texts;
};

// Constructors nested deeper than this are not read (Lua's own parser refuses about as many).
inline constexpr int kMaxConstructorNesting = 200;

SourceReading readLuaSource(std::string_view source);

}  // namespace quillet
