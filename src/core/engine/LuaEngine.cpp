// Lua 5.4 behind the script-engine interface.
//
// Debian's Lua is built as C: an error is a longjmp. Every entry into Lua therefore goes
// through protectedCall, whose body is a C function that owns no C++ objects; C++ values that a
// Lua C function produces are kept in Lua-owned userdata boxes, so an error that unwinds past
// them leaks nothing.

#include <lua.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "core/engine/LuaConvert.h"
#include "core/engine/PropertyCodec.h"
#include "core/engine/ScriptEngine.h"
#include "core/engine/ScriptFile.h"
#include "core/engine/ShellExecute.h"
#include "library/FileIO.h"
#include "library/Text.h"
#include "library/ValueJson.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {
namespace {

using lua::StateToken;

// A script may use this much memory; beyond it allocations fail with a Lua memory error.
size_t scriptMemoryLimit = size_t(512) << 20;
constexpr const char* kDefaultNamesKey = "quillet.defaultnames";
constexpr const char* kBoxMeta = "quillet.box";

// The limit holds while script code runs; runtime code that builds C++ values from Lua lifts
// it, so that a memory error can never unwind through those values.
struct Allocator {
  size_t used = 0;
  bool limited = false;
};

class ScopedLimit {
public:
  ScopedLimit(Allocator& a, bool limited) : a_(a), saved_(a.limited) { a.limited = limited; }
  ~ScopedLimit() { a_.limited = saved_; }

private:
  Allocator& a_;
  bool saved_;
};

Allocator& allocatorOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return *static_cast<Allocator*>(ud);
}

void* allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
  auto* a = static_cast<Allocator*>(ud);
  if (ptr == nullptr) oldSize = 0;
  if (newSize == 0) {
    std::free(ptr);
    a->used -= oldSize;
    return nullptr;
  }
  if (a->limited && newSize > oldSize && a->used - oldSize + newSize > scriptMemoryLimit) return nullptr;
  void* p = std::realloc(ptr, newSize);
  if (p) a->used = a->used - oldSize + newSize;
  return p;
}

// Running script code checks every this many instructions whether it must stop.
constexpr int kStopCheckInstructions = 1000;

void stopHook(lua_State* L, lua_Debug*);

// Ends the running call with an error when a quit or the time limit asks for it; only while
// script code runs, never in runtime code that converts values with the limit lifted.
void stopIfDue(lua_State* L) {
  if (!allocatorOf(L).limited) return;
  const auto stop = scriptInterrupt::stopDue();
  if (stop == scriptInterrupt::Stop::None) return;
  // From here on every instruction checks, so that a script catching the error cannot go on.
  lua_sethook(L, stopHook, LUA_MASKCOUNT, 1);
  luaL_error(L, stop == scriptInterrupt::Stop::Quit ? "stopped: the applet is quitting"
                                                    : "stopped: the handler ran past its time limit");
}

void stopHook(lua_State* L, lua_Debug*) { stopIfDue(L); }

// Coroutines inherit the hook of the state that creates them.
void armStopHook(lua_State* L) { lua_sethook(L, stopHook, LUA_MASKCOUNT, kStopCheckInstructions); }

// The links from a state to its script, in the state's extra space.
struct StateLinks {
  std::shared_ptr<StateToken> token;
  ScriptHost* host = nullptr;
  // Registry slot of the reply box no command is using, or false while one is in use.
  int idleReplyBox = LUA_NOREF;
  // Registry slot of the Lua form of the script's kept argument (false before the first call).
  int keptForm = LUA_NOREF;
  // Where print writes while a console chunk runs; standard output otherwise.
  const std::function<void(std::string_view)>* chunkOutput = nullptr;
};

StateLinks& linksOf(lua_State* L) { return **static_cast<StateLinks**>(lua_getextraspace(L)); }

std::shared_ptr<StateToken>& tokenOf(lua_State* L) { return linksOf(L).token; }

using Reply = std::optional<Descriptor>;

// A Lua-owned holder for a command reply made inside a Lua C function, pushed on the stack.
// The state keeps one between commands, so that a command neither makes a box nor leaves one
// for the collector to finalize; a command sent while another is being answered makes its own.
Reply* takeReplyBox(lua_State* L) {
  const int slot = linksOf(L).idleReplyBox;
  if (lua_rawgeti(L, LUA_REGISTRYINDEX, slot) == LUA_TUSERDATA) {
    lua_pushboolean(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, slot);
    return static_cast<Reply*>(lua_touserdata(L, -1));
  }
  lua_pop(L, 1);
  void* mem = lua_newuserdatauv(L, sizeof(Reply), 0);
  auto* box = new (mem) Reply();
  if (luaL_newmetatable(L, kBoxMeta)) {
    lua_pushcfunction(L, [](lua_State* S) {
      static_cast<std::optional<Descriptor>*>(lua_touserdata(S, 1))->~optional();
      return 0;
    });
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  return box;
}

// Empties the box at index and keeps it for the next command. The slot exists already, so
// storing into it cannot fail.
void returnReplyBox(lua_State* L, int index) {
  static_cast<Reply*>(lua_touserdata(L, index))->reset();
  lua_pushvalue(L, index);
  lua_rawseti(L, LUA_REGISTRYINDEX, linksOf(L).idleReplyBox);
}

// Normalises any error value into {number=…, message=…} at the point it was raised.
int messageHandler(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_getfield(L, 1, "number");
    const bool hasNumber = lua_isnumber(L, -1);
    lua_pop(L, 1);
    if (!hasNumber) {
      lua_pushinteger(L, kGenericScriptErrorNumber);
      lua_setfield(L, 1, "number");
    }
    lua_settop(L, 1);
    return 1;
  }
  luaL_tolstring(L, 1, nullptr);
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, kGenericScriptErrorNumber);
  lua_setfield(L, -2, "number");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "message");
  // Where the script was when it failed; an error the script raised itself names its own place.
  luaL_traceback(L, L, nullptr, 1);
  lua_setfield(L, -2, "traceback");
  return 1;
}

// Runs body(L) protected; on failure the normalised error value is left on the stack top.
int protectedCall(lua_State* L, lua_CFunction body, void* context, int results) {
  lua_pushcfunction(L, messageHandler);
  const int handlerIndex = lua_gettop(L);
  lua_pushcfunction(L, body);
  lua_pushlightuserdata(L, context);
  const int status = lua_pcall(L, 1, results, handlerIndex);
  lua_remove(L, handlerIndex);
  return status;
}

ScriptError readError(lua_State* L, int index) {
  ScriptError error;
  if (lua_type(L, index) == LUA_TTABLE) {
    lua_getfield(L, index, "number");
    if (lua_isinteger(L, -1))
      error.number = lua_tointeger(L, -1);
    else if (lua_type(L, -1) == LUA_TNUMBER)
      error.number = int64_t(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, index, "message");
    if (lua_type(L, -1) == LUA_TSTRING) error.message = validUtf8(lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, index, "traceback");
    if (lua_type(L, -1) == LUA_TSTRING) error.traceback = validUtf8(lua_tostring(L, -1));
    lua_pop(L, 1);
  } else if (lua_type(L, index) == LUA_TSTRING) {
    // Only for errors in the error handler itself.
    error.number = kGenericScriptErrorNumber;
    error.message = validUtf8(lua_tostring(L, index));
  } else {
    error.number = kGenericScriptErrorNumber;
  }
  return error;
}

// One protected handler call: finds the handler, calls it and reads its result.
struct CallContext {
  std::string_view lowercaseName;
  std::string* knownName;  // the handler's name as the script spells it, when found before
  std::span<const Descriptor* const> arguments;
  std::shared_ptr<StateToken>* token;
  const Descriptor* kept;  // the kept argument, when the script holds one
  bool* keptFormStale;     // its Lua form is still to be made
  bool found = false;
  std::optional<Descriptor> result;
};

// The kept argument's Lua form is made once (again after the caller hands another value) and
// every call gets a copy of it, so that what a handler does to its copy stays with that call.
void pushKeptArgument(lua_State* L, const Descriptor& value, bool& stale) {
  const int slot = linksOf(L).keptForm;
  if (stale) {
    lua::pushKeptForm(L, value);
    lua_rawseti(L, LUA_REGISTRYINDEX, slot);
    stale = false;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
  lua::pushFromKeptForm(L, value, -1);
  lua_remove(L, -2);
}

// Pushes the global function whose name, ignoring ASCII case, is lowercaseName; false when
// there is none. Raw access only, so a metatable on the globals changes nothing. Handlers are
// mostly spelt with capitals (doRun): the spelling found is kept in knownName and tried before
// looking through all globals again.
bool pushHandler(lua_State* L, std::string_view lowercaseName, std::string& knownName) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  for (std::string_view name : {lowercaseName, std::string_view(knownName)}) {
    if (name.empty()) continue;
    lua_pushlstring(L, name.data(), name.size());
    if (lua_rawget(L, -2) == LUA_TFUNCTION) {
      lua_remove(L, -2);
      return true;
    }
    lua_pop(L, 1);
  }
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    size_t n = 0;
    const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &n) : nullptr;
    if (name && n == lowercaseName.size() && lua_type(L, -1) == LUA_TFUNCTION) {
      size_t i = 0;
      while (i < n && char(std::tolower(static_cast<unsigned char>(name[i]))) == lowercaseName[i]) ++i;
      if (i == n) {
        knownName.assign(name, n);
        lua_replace(L, -3);  // the function takes the globals' place
        lua_pop(L, 1);
        return true;
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return false;
}

int callBody(lua_State* L) {
  auto* ctx = static_cast<CallContext*>(lua_touserdata(L, 1));
  if (!pushHandler(L, ctx->lowercaseName, *ctx->knownName)) return 0;
  ctx->found = true;
  int count = 0;
  luaL_checkstack(L, int(std::min<size_t>(ctx->arguments.size(), 1'000'000)) + 1, "too many arguments");
  for (const Descriptor* item : ctx->arguments) {
    if (item == ctx->kept)
      pushKeptArgument(L, *item, *ctx->keptFormStale);
    else
      lua::pushDescriptor(L, *item);
    ++count;
  }
  lua_call(L, count, 1);
  // Reading the result is the runtime's work: outside the script's memory limit.
  allocatorOf(L).limited = false;
  ctx->result = lua::toDescriptor(L, -1, *ctx->token);
  return 0;
}

// Hands a command the script sends to the runtime; nothing when it fails.
Reply sendToHost(lua_State* L, FourCharCode eventClass, FourCharCode eventId, int paramIndex,
               const std::shared_ptr<StateToken>& token) noexcept {
  ScopedLimit unlimited(allocatorOf(L), false);
  try {
    auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::optional<Descriptor> parameter;
    if (!lua_isnoneornil(L, paramIndex)) {
      parameter = lua::toDescriptor(L, paramIndex, token);
      // A parameter that cannot be converted reaches the command as an unreadable value.
      if (!parameter) parameter = Descriptor{FourCharCode("????"), std::monostate{}};
    }
    return host->sendCommand(eventClass, eventId, parameter);
  } catch (...) {
    return std::nullopt;
  }
}

// Shared tail of quillet.send and the per-command functions.
int sendAndPush(lua_State* L, FourCharCode eventClass, FourCharCode eventId, int paramIndex) {
  // The parameter slot exists (nil when not given) and the reply box goes above it.
  luaL_checkstack(L, 3, nullptr);
  lua_settop(L, paramIndex);
  auto* reply = takeReplyBox(L);
  const int boxIndex = lua_gettop(L);
  *reply = sendToHost(L, eventClass, eventId, paramIndex, tokenOf(L));
  if (!*reply || (allocatorOf(L).limited && scriptInterrupt::stopDue() != scriptInterrupt::Stop::None)) {
    returnReplyBox(L, boxIndex);
    // A command that gave up waiting for a stop ends the call here, not some instructions on.
    stopIfDue(L);
    return 0;  // an empty reply is nil
  }
  // A memory error while pushing leaves the box to the collector; the next command makes another.
  lua::pushDescriptor(L, **reply);
  returnReplyBox(L, boxIndex);
  return 1;
}

std::optional<FourCharCode> codeArgument(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return FourCharCode::fromText({s, n});
}

// quillet.send(class, id, parameter)
int luaSend(lua_State* L) {
  auto eventClass = codeArgument(L, 1), eventId = codeArgument(L, 2);
  if (!eventClass || !eventId) return 0;
  return sendAndPush(L, *eventClass, *eventId, 3);
}

// A per-command function: upvalues host, class, id.
int luaNamedCommand(lua_State* L) {
  const auto eventClass = FourCharCode(uint32_t(lua_tointeger(L, lua_upvalueindex(2))));
  const auto eventId = FourCharCode(uint32_t(lua_tointeger(L, lua_upvalueindex(3))));
  if (const int given = lua_gettop(L); given > 1) {
    auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
    try {
      host->noteDroppedArguments(eventClass, eventId, given);
    } catch (...) {
    }
  }
  return sendAndPush(L, eventClass, eventId, 1);
}

// quillet.menuText(s): s as a menu line that is always an item titled s, even when s looks like
// a directive ("---disable" from a file name).
int luaMenuText(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return luaL_argerror(L, 1, "text expected");
  lua_settop(L, 1);
  lua_tostring(L, 1);
  size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  if (n < 3 || s[0] != '-' || s[1] != '-' || s[2] != '-') return 1;
  lua_pushliteral(L, "---title ");
  lua_pushvalue(L, 1);
  lua_concat(L, 2);
  return 1;
}

// quillet.constant("abcd")
int luaConstant(lua_State* L) {
  auto code = codeArgument(L, 1);
  if (!code) return luaL_argerror(L, 1, "four characters expected");
  lua::pushConstant(L, *code);
  return 1;
}

// quillet.<Command>: found by name ignoring case, then kept in the table.
int luaIndexCommand(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::optional<std::pair<FourCharCode, FourCharCode>> found;
  {
    size_t n = 0;
    const char* s = lua_tolstring(L, 2, &n);
    try {
      found = host->findCommand({s, n});
    } catch (...) {
    }
  }
  if (!found) return 0;
  lua_pushlightuserdata(L, host);
  lua_pushinteger(L, lua_Integer(found->first.value()));
  lua_pushinteger(L, lua_Integer(found->second.value()));
  lua_pushcclosure(L, luaNamedCommand, 3);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

// os.execute(command), as Lua's own answers it; a stop ends the wait and the call.
int luaExecute(lua_State* L) {
  const char* command = luaL_optstring(L, 1, nullptr);
  if (!command) {
    lua_pushboolean(L, 1);  // there is a shell
    return 1;
  }
  ShellExecution run;
  {
    // Runtime code from here (the wait journals the properties), as for a command.
    ScopedLimit unlimited(allocatorOf(L), false);
    run = executeShellCommand(command);
  }
  if (run.stopped) stopIfDue(L);
  // luaL_execresult reads a set errno as a failure to run the shell.
  errno = run.status == -1 ? run.error : 0;
  return luaL_execresult(L, run.status);
}

// print(...), written as Lua's own writes it: to standard output, or to the console whose chunk
// is running.
int luaPrint(lua_State* L) {
  const int count = lua_gettop(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&line, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&line);
  }
  luaL_addchar(&line, '\n');
  luaL_pushresult(&line);
  size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  if (const auto* output = linksOf(L).chunkOutput) {
    ScopedLimit unlimited(allocatorOf(L), false);
    try {
      (*output)({text, n});
    } catch (...) {
    }
  } else {
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
  }
  return 0;
}

struct SetupContext {
  ScriptHost* host;
  const std::string* source;
  const std::string* chunkName;
};

// Pushes the table in the global `property`, creating it when the script left something else.
void pushPropertyTable(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushliteral(L, "property");
  if (lua_rawget(L, -2) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushliteral(L, "property");
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
}

int setupBody(lua_State* L) {
  const auto* ctx = static_cast<const SetupContext*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  lua_getglobal(L, "os");
  lua_pushcfunction(L, luaExecute);
  lua_setfield(L, -2, "execute");
  lua_pop(L, 1);
  lua_pushcfunction(L, luaPrint);
  lua_setglobal(L, "print");
  lua::installValueTypes(L);
  lua_pushboolean(L, 0);
  linksOf(L).idleReplyBox = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushboolean(L, 0);
  linksOf(L).keptForm = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_newtable(L);  // quillet
  lua_pushlightuserdata(L, ctx->host);
  lua_pushcclosure(L, luaSend, 1);
  lua_setfield(L, -2, "send");
  lua_pushcfunction(L, luaConstant);
  lua_setfield(L, -2, "constant");
  lua_pushcfunction(L, luaMenuText);
  lua_setfield(L, -2, "menuText");
  lua_newtable(L);
  lua_pushlightuserdata(L, ctx->host);
  lua_pushcclosure(L, luaIndexCommand, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "quillet");

  lua_newtable(L);
  lua_setglobal(L, "property");

  // Text chunks only: a precompiled chunk could break the interpreter.
  if (luaL_loadbufferx(L, ctx->source->data(), ctx->source->size(), ctx->chunkName->c_str(), "t") != LUA_OK)
    return lua_error(L);
  lua_call(L, 0, 0);

  // The names the source gives values: one it later removes is stored as removed, so that the
  // default does not come back at the next launch.
  allocatorOf(L).limited = false;
  lua_newtable(L);
  pushPropertyTable(L);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, -5);
  }
  lua_pop(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kDefaultNamesKey);
  return 0;
}

// One console chunk, compiled and run in one protected call.
struct ChunkContext {
  std::string_view source;
  std::shared_ptr<StateToken>* token;
  bool incomplete = false;
  std::optional<std::string> syntaxError;
  std::vector<ChunkResult> results;
};

constexpr const char* kChunkName = "=console";

// A value shown as Lua shows it rather than converted: nil, functions, threads and userdata of
// no kind the runtime defines.
bool isShownAsLuaShowsIt(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TLIGHTUSERDATA: return true;
    case LUA_TUSERDATA: {
      uint32_t code = 0;
      return lua::specialKind(L, index, &code) == lua::Special::None;
    }
    default: return false;
  }
}

int chunkBody(lua_State* L) {
  auto* ctx = static_cast<ChunkContext*>(lua_touserdata(L, 1));
  lua_pushliteral(L, "return ");
  lua_pushlstring(L, ctx->source.data(), ctx->source.size());
  lua_concat(L, 2);
  size_t n = 0;
  const char* expression = lua_tolstring(L, -1, &n);
  if (luaL_loadbufferx(L, expression, n, kChunkName, "t") == LUA_OK) {
    lua_remove(L, -2);
  } else {
    lua_pop(L, 2);
    if (luaL_loadbufferx(L, ctx->source.data(), ctx->source.size(), kChunkName, "t") != LUA_OK) {
      size_t length = 0;
      const char* message = lua_tolstring(L, -1, &length);
      const std::string_view text(message ? message : "", message ? length : 0);
      // The mark the parser leaves at the end of a statement the text stops in the middle of.
      ctx->incomplete = text.ends_with("<eof>");
      ctx->syntaxError = validUtf8(text);
      return 0;
    }
  }
  const int base = lua_gettop(L) - 1;
  lua_call(L, 0, LUA_MULTRET);
  const int count = lua_gettop(L) - base;
  // Each result is filled in where it is kept, so that an error in a __tostring leaves no C++
  // value behind on this frame.
  for (int i = base + 1; i <= base + count; ++i) {
    ctx->results.emplace_back();
    if (!isShownAsLuaShowsIt(L, i)) {
      allocatorOf(L).limited = false;
      ctx->results.back().value = lua::toDescriptor(L, i, *ctx->token);
      allocatorOf(L).limited = true;
    }
    if (!ctx->results.back().value) {
      // A __tostring of the script's own runs as script code.
      size_t length = 0;
      const char* text = luaL_tolstring(L, i, &length);
      ctx->results.back().luaText = validUtf8({text, length});
      lua_pop(L, 1);
    }
  }
  return 0;
}

// Properties in stored form, read in one protected call.
struct EncodeContext {
  StoredProperties stored;

  // The name's own text when it is a string, else its stored form.
  static std::string displayName(lua_State* L, int index, const std::string& encoded) {
    if (lua_type(L, index) != LUA_TSTRING) return encoded;
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return validUtf8({s, n});
  }

  // The property whose name is at -2 and value at -1.
  void add(lua_State* L) noexcept {
    try {
      std::string name, value, reason;
      if (!lua::encodeStoredValue(L, -2, name, reason)) {
        stored.refused.emplace_back("(a name that cannot be stored)", reason);
        return;
      }
      if (!lua::encodeStoredValue(L, -1, value, reason)) {
        stored.refused.emplace_back(displayName(L, -2, name), reason);
        return;
      }
      stored.values.insert_or_assign(std::move(name), std::move(value));
    } catch (const std::exception&) {
      stored.refused.emplace_back("(unknown)", "there is not enough memory to read it");
    }
  }

  // A default name (at -1) that is no longer there.
  void addRemoved(lua_State* L) noexcept {
    try {
      std::string name, reason;
      if (lua::encodeStoredValue(L, -1, name, reason)) stored.values.insert_or_assign(std::move(name), "null");
    } catch (const std::exception&) {
    }
  }
};

int encodeBody(lua_State* L) {
  auto* ctx = static_cast<EncodeContext*>(lua_touserdata(L, 1));
  pushPropertyTable(L);
  const int properties = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, properties)) {
    ctx->add(L);
    lua_pop(L, 1);
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kDefaultNamesKey);
  if (lua_istable(L, -1)) {
    const int defaults = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, defaults)) {
      lua_pop(L, 1);
      lua_pushvalue(L, -1);
      if (lua_rawget(L, properties) == LUA_TNIL) {
        lua_pop(L, 1);
        ctx->addRemoved(L);
      } else {
        lua_pop(L, 1);
      }
    }
  }
  return 0;
}

// Values to lay over the properties: stored-form pairs, or descriptors of a block written
// before stored forms had a version.
struct RestoreContext {
  std::vector<std::pair<nlohmann::json, nlohmann::json>> pairs;
  const Descriptor* legacy = nullptr;  // a record
};

int restoreBody(lua_State* L) {
  const auto* ctx = static_cast<const RestoreContext*>(lua_touserdata(L, 1));
  pushPropertyTable(L);
  for (const auto& [name, value] : ctx->pairs) {
    lua::pushStoredValue(L, name);
    lua::pushStoredValue(L, value);
    lua_rawset(L, -3);
  }
  if (ctx->legacy) {
    if (const auto* fields = ctx->legacy->fields()) {
      for (const auto& [label, value] : *fields) {
        const auto* name = std::get_if<std::string>(&label);
        if (!name) continue;
        lua_pushlstring(L, name->data(), name->size());
        lua::pushDescriptor(L, value);
        lua_rawset(L, -3);
      }
    }
  }
  return 0;
}

// Reached only by an error outside every protected call; Lua aborts when it returns.
int panicHandler(lua_State* L) {
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
  linksOf(L).host->logEngineFailure(
      fmt::format("The script engine failed outside a protected call and stops the applet: {}",
                  message ? message : "an error without a message"));
  return 0;
}

struct HandlerNamesContext {
  std::vector<std::string> names;
};

int handlerNamesBody(lua_State* L) {
  auto* ctx = static_cast<HandlerNamesContext*>(lua_touserdata(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // The script's own functions only: the standard library's are C functions.
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION && !lua_iscfunction(L, -1)) {
      size_t n = 0;
      const char* s = lua_tolstring(L, -2, &n);
      ctx->names.emplace_back(s, n);
    }
    lua_pop(L, 1);
  }
  return 0;
}

class LuaScript final : public Script {
public:
  LuaScript(ScriptHost& host, std::string appName) : host_(host), appName_(std::move(appName)) {}

  ~LuaScript() override {
    if (L_) {
      links_.token->L = nullptr;  // references outliving the state become nil
      lua_close(L_);
    }
  }

  bool open(const std::string& path, LoadFailure* failure) {
    std::string reason;
    auto contents = readWholeFile(path, kMaxReadSize, &reason);
    if (!contents) {
      if (failure) failure->message = fmt::format("cannot read {}: {}", path, reason);
      return false;
    }
    removeStaleTemporaries(path);
    parts_ = splitScriptFile(*contents);
    L_ = lua_newstate(allocate, &allocator_);
    if (!L_) return false;
    links_.token = std::make_shared<StateToken>(StateToken{L_});
    links_.host = &host_;
    *static_cast<StateLinks**>(lua_getextraspace(L_)) = &links_;
    lua_atpanic(L_, panicHandler);
    armStopHook(L_);

    const std::string chunkName = "=" + baseName(path);
    SetupContext setup{&host_, &parts_.source, &chunkName};
    int status;
    {
      ScopedLimit limit(allocator_, true);
      status = protectedCall(L_, setupBody, &setup, 0);
    }
    if (status != LUA_OK) {
      if (failure) failure->message = readError(L_, -1).message.value_or("script failed to load");
      lua_pop(L_, 1);
      return false;
    }
    restoreBlock();
    return true;
  }

  using Script::callHandler;
  HandlerOutcome callHandler(std::string_view lowercaseName, std::span<const Descriptor* const> arguments) override {
    HandlerOutcome outcome;
    auto known = handlerSpellings_.find(lowercaseName);
    std::string foundName;
    std::string& knownName = known != handlerSpellings_.end() ? known->second : foundName;
    CallContext ctx{lowercaseName, &knownName, arguments, &links_.token, kept_.get(), &keptFormStale_, false, std::nullopt};
    armStopHook(L_);
    int status;
    {
      ScopedLimit limit(allocator_, true);
      status = protectedCall(L_, callBody, &ctx, 0);
    }
    if (status != LUA_OK) {
      outcome.error = readError(L_, -1);
      if (!outcome.error->appName) outcome.error->appName = appName_;
      lua_pop(L_, 1);
    } else if (!ctx.found) {
      outcome.error = ScriptError{kHandlerNotFoundNumber,
                                  fmt::format("{} doesn't understand the “{}” message: {}", appName_,
                                              lowercaseName, kHandlerNotFoundMessage),
                                  appName_, std::nullopt};
    } else {
      outcome.result = std::move(ctx.result);
    }
    // Only names of functions the script defines are kept.
    if (!foundName.empty()) handlerSpellings_.emplace(std::string(lowercaseName), std::move(foundName));
    return outcome;
  }

  void keepArgument(const std::shared_ptr<const Descriptor>& value) override {
    if (value == kept_) return;
    kept_ = value;
    keptFormStale_ = true;
  }

  ChunkOutcome runChunk(std::string_view source, const std::function<void(std::string_view)>& output) override {
    ChunkOutcome outcome;
    ChunkContext ctx{source, &links_.token, false, std::nullopt, {}};
    armStopHook(L_);
    const auto* outerOutput = std::exchange(links_.chunkOutput, &output);
    int status;
    {
      ScopedLimit limit(allocator_, true);
      status = protectedCall(L_, chunkBody, &ctx, 0);
    }
    links_.chunkOutput = outerOutput;
    if (status != LUA_OK) {
      outcome.error = readError(L_, -1);
      if (!outcome.error->appName) outcome.error->appName = appName_;
      lua_pop(L_, 1);
    } else if (ctx.syntaxError) {
      outcome.incomplete = ctx.incomplete;
      outcome.error = ScriptError{kGenericScriptErrorNumber, std::move(ctx.syntaxError), appName_, std::nullopt};
    }
    outcome.results = std::move(ctx.results);
    return outcome;
  }

  std::vector<std::string> handlerNames() override {
    HandlerNamesContext ctx;
    if (protectedCall(L_, handlerNamesBody, &ctx, 0) != LUA_OK) lua_pop(L_, 1);
    std::sort(ctx.names.begin(), ctx.names.end());
    return std::move(ctx.names);
  }

  StoredProperties storedProperties() override {
    EncodeContext ctx;
    if (protectedCall(L_, encodeBody, &ctx, 0) != LUA_OK) {
      ctx.stored.refused.emplace_back("(all)", readError(L_, -1).message.value_or("they could not be read"));
      lua_pop(L_, 1);
    }
    return std::move(ctx.stored);
  }

  StoreOutcome saveToFile(const std::string& path) override {
    StoreOutcome outcome;
    StoredProperties stored = storedProperties();
    outcome.refused = std::move(stored.refused);
    std::string contents = parts_.source;
    // A script without properties whose file has no block keeps its file as it is.
    if (!stored.values.empty() || parts_.propertiesJson) {
      std::string block = "[";
      for (const auto& [name, value] : stored.values) {
        if (block.size() > 1) block += ",";
        block += fmt::format("\n[{},{}]", name, value);
      }
      block += "]";
      contents = joinScriptFile(parts_.source, block);
    }
    if (readWholeFile(path) == contents) {
      outcome.stored = true;
      return outcome;
    }
    outcome.stored = outcome.written = writeFileAtomically(path, contents, &outcome.failure);
    return outcome;
  }

  void restoreProperties(const std::map<std::string, std::string>& values) override {
    RestoreContext ctx;
    for (const auto& [name, value] : values) {
      auto n = nlohmann::json::parse(name, nullptr, false);
      auto v = nlohmann::json::parse(value, nullptr, false);
      if (!n.is_discarded() && !v.is_discarded() && lua::isStoredKey(n) && lua::isStoredValue(v))
        ctx.pairs.emplace_back(std::move(n), std::move(v));
    }
    restore(ctx);
  }

  const std::string& loadedPropertiesBlock() const override {
    static const std::string none;
    return parts_.propertiesJson ? *parts_.propertiesJson : none;
  }

private:
  static std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  void restore(RestoreContext& ctx) {
    if (protectedCall(L_, restoreBody, &ctx, 0) != LUA_OK) lua_pop(L_, 1);
  }

  // Lays the block the file was loaded with over the properties its source set.
  void restoreBlock() {
    if (!parts_.propertiesJson) return;
    auto json = nlohmann::json::parse(*parts_.propertiesJson, nullptr, false);
    if (json.is_discarded()) return;
    RestoreContext ctx;
    std::optional<Descriptor> legacy;
    if (parts_.blockVersion == 1) {
      auto value = valueFromJson(json);
      legacy = value && value->isRecord() ? valueToDescriptor(*value) : std::nullopt;
      if (!legacy) return;
      ctx.legacy = &*legacy;
    } else if (json.is_array()) {
      for (auto& pair : json)
        if (pair.is_array() && pair.size() == 2 && lua::isStoredKey(pair[0]) && lua::isStoredValue(pair[1]))
          ctx.pairs.emplace_back(std::move(pair[0]), std::move(pair[1]));
    }
    restore(ctx);
  }

  ScriptHost& host_;
  std::string appName_;
  Allocator allocator_;
  lua_State* L_ = nullptr;
  StateLinks links_;
  ScriptFileParts parts_;
  std::map<std::string, std::string, std::less<>> handlerSpellings_;  // lower-cased name to spelling
  std::shared_ptr<const Descriptor> kept_;  // see keepArgument
  bool keptFormStale_ = true;
};

class LuaEngine final : public ScriptEngine {
public:
  LuaEngine(ScriptHost& host, std::string appName) : host_(host), appName_(std::move(appName)) {}

  std::unique_ptr<Script> load(const std::string& path, LoadFailure* failure) override {
    auto script = std::make_unique<LuaScript>(host_, appName_);
    if (!script->open(path, failure)) return nullptr;
    return script;
  }

private:
  ScriptHost& host_;
  std::string appName_;
};

}  // namespace

void ScriptHost::logEngineFailure(std::string_view message) { fmt::print(stderr, "{}\n", message); }

HandlerOutcome Script::callHandler(std::string_view lowercaseName, const std::optional<Descriptor>& arguments) {
  std::vector<const Descriptor*> items;
  if (const auto* list = arguments ? arguments->items() : nullptr)
    for (const auto& item : *list) items.push_back(&item);
  return callHandler(lowercaseName, std::span<const Descriptor* const>(items));
}

std::unique_ptr<ScriptEngine> makeLuaEngine(ScriptHost& host, std::string appName) {
  return std::make_unique<LuaEngine>(host, std::move(appName));
}

size_t setScriptMemoryLimit(size_t bytes) { return std::exchange(scriptMemoryLimit, bytes); }

}  // namespace quillet
