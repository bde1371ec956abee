#pragma once
// A script file is UTF-8 Lua source followed by an optional block of stored properties that
// only the runtime writes. The block is a Lua long comment, so the whole file stays valid Lua:
//
//   <source>\n--[==[ quillet properties 2\n<JSON>\n]==]\n
//
// with as many "=" as it takes for the closing bracket not to occur in the JSON. Files written
// before the block carried a version have "quillet properties" without one; they still load.

#include <cstddef>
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

// Files read whole are capped: a bundle file or store larger than this is refused.
inline constexpr size_t kMaxReadSize = size_t(64) << 20;

// Reads a whole regular file of at most maxSize bytes; nothing when it cannot be read, with the
// reason in *reason. Devices, FIFOs and sockets are refused without blocking on them.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxSize = kMaxReadSize,
                                         std::string* reason = nullptr);
// Replaces path atomically: a temporary file beside it, fsync, rename. Keeps the file's mode.
// When path is a symbolic link, the file it leads to is replaced, in that file's folder, and the
// link stays. Removes temporary files that killed writes left beside it. On failure nothing
// changed and *reason says why.
bool writeFileAtomically(const std::string& path, std::string_view contents, std::string* reason = nullptr);

// Creates "<path>.XXXXXX" beside path, open and locked for this process; -1 when it cannot.
// While the lock is held no other copy treats the file as stale.
int createTemporaryBeside(const std::string& path, std::string& tempPath);
// Removes temporary files "<path>.XXXXXX" that no live copy holds: left by writes that were
// killed.
void removeStaleTemporaries(const std::string& path);

}  // namespace quillet
