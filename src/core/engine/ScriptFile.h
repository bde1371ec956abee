#pragma once
// A script file is UTF-8 Lua source followed by an optional block of stored properties that
// only the runtime writes. The block is a Lua long comment, so the whole file stays valid Lua:
//
//   <source>\n--[==[ quillet properties 2\n<JSON>\n]==]\n
//
// with as many "=" as it takes for the closing bracket not to occur in the JSON. Files written
// before the block carried a version have "quillet properties" without one; they still load.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

struct ScriptFileParts {
  std::string source;                         // byte for byte as written by the author
  std::optional<std::string> propertiesJson;  // the stored block, when the file has a well-formed one
  int blockVersion = 0;                       // 1: a record of values; 2: stored Lua values
};

ScriptFileParts splitScriptFile(std::string_view contents);
// Writes a block of the current version.
std::string joinScriptFile(std::string_view source, const std::string& propertiesJson);

}  // namespace quillet
