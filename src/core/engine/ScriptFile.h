#pragma once
// A script file is UTF-8 Lua source followed by an optional block of stored properties that
// only the runtime writes. The block is a Lua long comment, so the whole file stays valid Lua:
//
//   <source>\n--[==[ quillet properties\n<JSON record>\n]==]\n
//
// with as many "=" as it takes for the closing bracket not to occur in the JSON.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

struct ScriptFileParts {
  std::string source;                      // byte for byte as written by the author
  std::optional<std::string> propertiesJson;  // the stored block, when the file has a well-formed one
};

ScriptFileParts splitScriptFile(std::string_view contents);
std::string joinScriptFile(std::string_view source, const std::string& propertiesJson);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
// Replaces path atomically: a temporary file beside it, fsync, rename. Keeps the file's mode.
bool writeFileAtomically(const std::string& path, std::string_view contents);

}  // namespace quillet
