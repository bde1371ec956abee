#pragma once
// The script engine as the runtime sees it: load a script file, call a handler by lower-cased
// name with positional arguments, report errors as a record, store the script back with its
// properties. The Lua engine is the one implementation; tests may provide others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Descriptor.h"

namespace quillet {

// The number and message that mark a call of a handler the script does not define.
inline constexpr int64_t kHandlerNotFoundNumber = -1708;
inline constexpr std::string_view kHandlerNotFoundMessage = "the AppleEvent was not handled by any handler";
// Errors that the script did not raise with a number of its own.
inline constexpr int64_t kGenericScriptErrorNumber = -2700;

struct ScriptError {
  std::optional<int64_t> number;
  std::optional<std::string> message;
  std::optional<std::string> appName;
  std::optional<std::string> traceback;  // Lua's, for errors the script did not raise with a number
};

// One value a console chunk gave.
struct ChunkResult {
  // Nothing for nil, for functions and other values the runtime has no form of its own for, and
  // for those whose conversion fails: they are shown as Lua shows them, in luaText.
  std::optional<Descriptor> value;
  std::string luaText;
};

// What a chunk typed at a console gave.
struct ChunkOutcome {
  // The chunk is a statement that goes on in the lines to come; nothing was run.
  bool incomplete = false;
  std::vector<ChunkResult> results;
  std::optional<ScriptError> error;  // a syntax error carries only its message
};

struct HandlerOutcome {
  std::optional<Descriptor> result;  // the null descriptor when the handler returned nothing
  std::optional<ScriptError> error;
};

// What a script can reach of the runtime: the command table.
class ScriptHost {
public:
  virtual ~ScriptHost() = default;
  // Runs a command; nothing for an empty reply.
  virtual std::optional<Descriptor> sendCommand(FourCharCode eventClass, FourCharCode eventId,
                                                const std::optional<Descriptor>& parameter) = 0;
  // The class and ID of the command with this name, compared ignoring case.
  virtual std::optional<std::pair<FourCharCode, FourCharCode>> findCommand(std::string_view name) = 0;
  // A failure of the engine itself, logged before the process ends.
  virtual void logEngineFailure(std::string_view message);
  // A command function was called with more than its one parameter; the rest were dropped.
  // Nothing by default.
  virtual void noteDroppedArguments(FourCharCode, FourCharCode, int) {}
};

// A script's properties in their stored form (see PropertyCodec.h): the text of each property's
// name and of its value; a property the script removed has the value "null".
struct StoredProperties {
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> refused;  // name and reason, for values without one
};

struct StoreOutcome {
  bool stored = false;   // the file holds the current properties, written now or before
  bool written = false;  // the file was rewritten
  std::string failure;   // why it could not be written
  std::vector<std::pair<std::string, std::string>> refused;
};

class Script {
public:
  virtual ~Script() = default;
  // Calls the handler with this lower-cased name and these arguments, which stay the caller's.
  virtual HandlerOutcome callHandler(std::string_view lowercaseName, std::span<const Descriptor* const> arguments) = 0;
  // The same with the arguments as a list descriptor or nothing.
  HandlerOutcome callHandler(std::string_view lowercaseName, const std::optional<Descriptor>& arguments);
  // A value the caller passes to many calls unchanged (the applet's own record), shared and never
  // changed once made: while the script holds it, an argument at its address is this value, so
  // the engine may keep its own form of it between calls instead of converting it every time.
  virtual void keepArgument(const std::shared_ptr<const Descriptor>& value) = 0;
  // Writes the script with its current properties back to path, unless the file already holds
  // exactly that.
  virtual StoreOutcome saveToFile(const std::string& path) = 0;
  virtual StoredProperties storedProperties() = 0;
  // Lays values in stored form over the properties; entries that do not read back are left out.
  virtual void restoreProperties(const std::map<std::string, std::string>& values) = 0;
  // The properties block of the file the script was loaded from, as it was; empty for none.
  virtual const std::string& loadedPropertiesBlock() const = 0;
  // Runs source in the script's state with its globals, as Lua's own prompt does: as
  // "return <source>" when that compiles, else as a statement. Text the chunk prints goes to output.
  virtual ChunkOutcome runChunk(std::string_view source, const std::function<void(std::string_view)>& output) = 0;
  // The names of the global functions the script defines (its handlers among them), sorted.
  virtual std::vector<std::string> handlerNames() = 0;
};

struct LoadFailure {
  std::string message;  // with the line number for a compile error
};

class ScriptEngine {
public:
  virtual ~ScriptEngine() = default;
  // A loaded script, or the reason it could not be loaded.
  virtual std::unique_ptr<Script> load(const std::string& path, LoadFailure* failure) = 0;
};

// The Lua 5.4 engine; commands sent by scripts go to host, which must outlive the engine.
std::unique_ptr<ScriptEngine> makeLuaEngine(ScriptHost& host, std::string appName);

// The memory a script may use (512 MB); answers the limit it replaced. Tests of a greedy script
// lower it, so that reaching it does not fill half a gigabyte first.
std::size_t setScriptMemoryLimit(std::size_t bytes);

}  // namespace quillet
