#pragma once
// `quillet check`'s reading of a script's source: the mistakes it shows without running it.

#include <span>
#include <string>
#include <vector>

#include "core/SettingsCheck.h"
#include "core/engine/LuaSourceReader.h"

namespace quillet {

class CommandRegistry;

struct ScriptFinding {
  int line = 0;
  std::string message;
};

// In the settings records (constructors a handler returns, or that hold a settings key): keys
// that are a small misspelling of a known key and values whose literal is of the wrong kind; in
// calls of commands: several parameters where a command takes one list, and names that are no
// command. In the order of the source.
std::vector<ScriptFinding> findScriptMistakes(const SourceReading& reading, std::span<const SettingsKeyKind> keys,
                                              const CommandRegistry& commands);

// Whether handlerName is "do" + the name a text literal of the script gives (a broadcast, a
// store key, a hot key...), compared as the runtime compares handler names.
bool namedByScriptText(std::string_view handlerName, const SourceReading& reading);

}  // namespace quillet
