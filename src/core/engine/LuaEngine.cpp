// Lua 5.4 behind the script-engine interface.
//
// Debian's Lua is built as C: an error is a longjmp. Every entry into Lua therefore goes
// through protectedCall, whose body is a C function that owns no C++ objects; C++ values that a
// Lua C function produces are kept in Lua-owned userdata boxes, so an error that unwinds past
// them leaks nothing.

#include <lua.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <new>
#include <unordered_map>

#include "core/ScriptInterrupt.h"
#include "core/ValueJson.h"
#include "core/engine/LuaConvert.h"
#include "core/engine/ScriptEngine.h"
#include "core/engine/ScriptFile.h"
#include "library/Text.h"

namespace quillet {
namespace {

using lua::StateToken;

// A script may use this much memory; beyond it allocations fail with a Lua memory error.
constexpr size_t kMemoryLimit = size_t(512) << 20;
constexpr const char* kHostKey = "quillet.host";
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
  if (a->limited && newSize > oldSize && a->used - oldSize + newSize > kMemoryLimit) return nullptr;
  void* p = std::realloc(ptr, newSize);
  if (p) a->used = a->used - oldSize + newSize;
  return p;
}

// Running script code checks every this many instructions whether it must stop.
constexpr int kStopCheckInstructions = 1000;

// Ends the running call with an error when a quit or the time limit asks for it; only while
// script code runs, never in runtime code that converts values with the limit lifted.
void stopHook(lua_State* L, lua_Debug*) {
  if (!allocatorOf(L).limited) return;
  const auto stop = scriptInterrupt::stopDue();
  if (stop == scriptInterrupt::Stop::None) return;
  // From here on every instruction checks, so that a script catching the error cannot go on.
  lua_sethook(L, stopHook, LUA_MASKCOUNT, 1);
  luaL_error(L, stop == scriptInterrupt::Stop::Quit ? "stopped: the applet is quitting"
                                                    : "stopped: the handler ran past its time limit");
}

// Coroutines inherit the hook of the state that creates them.
void armStopHook(lua_State* L) { lua_sethook(L, stopHook, LUA_MASKCOUNT, kStopCheckInstructions); }

using Reply = std::optional<Descriptor>;

// A Lua-owned holder for a command reply made inside a Lua C function.
Reply* newReplyBox(lua_State* L) {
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
  lua_createtable(L, 0, 2);
  lua_pushinteger(L, kGenericScriptErrorNumber);
  lua_setfield(L, -2, "number");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "message");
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
  } else if (lua_type(L, index) == LUA_TSTRING) {
    // Only for errors in the error handler itself.
    error.number = kGenericScriptErrorNumber;
    error.message = validUtf8(lua_tostring(L, index));
  } else {
    error.number = kGenericScriptErrorNumber;
  }
  return error;
}

class LuaScript;

// Arguments of one protected handler call.
struct CallContext {
  const std::string* globalName;
  const Descriptor* arguments;  // a list, or null for none
};

int callBody(lua_State* L) {
  const auto* ctx = static_cast<const CallContext*>(lua_touserdata(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushlstring(L, ctx->globalName->data(), ctx->globalName->size());
  lua_rawget(L, -2);
  int count = 0;
  if (ctx->arguments) {
    if (const auto* items = ctx->arguments->items()) {
      luaL_checkstack(L, int(std::min<size_t>(items->size(), 1'000'000)) + 1, "too many arguments");
      for (const auto& item : *items) {
        lua::pushDescriptor(L, item);
        ++count;
      }
    }
  }
  lua_call(L, count, 1);
  return 1;
}

Reply runCommand(lua_State* L, FourCharCode eventClass, FourCharCode eventId, int paramIndex,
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

std::shared_ptr<StateToken>& tokenOf(lua_State* L);

// Shared tail of quillet.send and the per-command functions.
int sendAndPush(lua_State* L, FourCharCode eventClass, FourCharCode eventId, int paramIndex) {
  // The parameter slot exists (nil when not given) and the reply box goes above it.
  luaL_checkstack(L, 2, nullptr);
  lua_settop(L, paramIndex);
  auto* reply = newReplyBox(L);
  *reply = runCommand(L, eventClass, eventId, paramIndex, tokenOf(L));
  if (!*reply) return 0;  // an empty reply is nil
  lua::pushDescriptor(L, **reply);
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
  return sendAndPush(L, eventClass, eventId, 1);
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

struct SetupContext {
  ScriptHost* host;
  const std::string* source;
  const std::string* chunkName;
};

int setupBody(lua_State* L) {
  const auto* ctx = static_cast<const SetupContext*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  lua::installValueTypes(L);

  lua_newtable(L);  // quillet
  lua_pushlightuserdata(L, ctx->host);
  lua_pushcclosure(L, luaSend, 1);
  lua_setfield(L, -2, "send");
  lua_pushcfunction(L, luaConstant);
  lua_setfield(L, -2, "constant");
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
  return 0;
}

struct PropertyContext {
  const Descriptor* stored;  // a record
};

// Lays the stored values over the table the source left in `property`.
int restorePropertiesBody(lua_State* L) {
  const auto* ctx = static_cast<const PropertyContext*>(lua_touserdata(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, -1, "property");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "property");
  }
  if (const auto* fields = ctx->stored->fields()) {
    for (const auto& [label, value] : *fields) {
      const auto* name = std::get_if<std::string>(&label);
      if (!name) continue;
      lua_pushlstring(L, name->data(), name->size());
      lua::pushDescriptor(L, value);
      lua_rawset(L, -3);
    }
  }
  return 0;
}

std::shared_ptr<StateToken>& tokenOf(lua_State* L);

class LuaScript final : public Script {
public:
  LuaScript(ScriptHost& host, std::string appName) : host_(host), appName_(std::move(appName)) {}

  ~LuaScript() override {
    if (L_) {
      token_->L = nullptr;  // references outliving the state become nil
      lua_close(L_);
    }
  }

  bool open(const std::string& path, LoadFailure* failure) {
    auto contents = readWholeFile(path);
    if (!contents) {
      if (failure) failure->message = fmt::format("cannot read {}", path);
      return false;
    }
    parts_ = splitScriptFile(*contents);
    L_ = lua_newstate(allocate, &allocator_);
    if (!L_) return false;
    token_ = std::make_shared<StateToken>(StateToken{L_});
    armStopHook(L_);
    // The token is reachable from the state for the reference boxes made inside C functions.
    *static_cast<std::shared_ptr<StateToken>**>(lua_getextraspace(L_)) = &token_;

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
    restoreProperties();
    return true;
  }

  HandlerOutcome callHandler(std::string_view lowercaseName, const std::optional<Descriptor>& arguments) override {
    HandlerOutcome outcome;
    const std::string* globalName = resolveHandler(lowercaseName);
    if (!globalName) {
      outcome.error = ScriptError{kHandlerNotFoundNumber,
                                  fmt::format("{} doesn't understand the “{}” message: {}", appName_,
                                              lowercaseName, kHandlerNotFoundMessage),
                                  appName_};
      return outcome;
    }
    const std::string name = *globalName;  // the cache may be rebuilt by nested calls
    CallContext ctx{&name, arguments ? &*arguments : nullptr};
    armStopHook(L_);
    int status;
    {
      ScopedLimit limit(allocator_, true);
      status = protectedCall(L_, callBody, &ctx, 1);
    }
    if (status != LUA_OK) {
      outcome.error = readError(L_, -1);
      if (!outcome.error->appName) outcome.error->appName = appName_;
    } else {
      outcome.result = lua::toDescriptor(L_, -1, token_);
    }
    lua_pop(L_, 1);
    return outcome;
  }

  bool saveToFile(const std::string& path) override {
    nlohmann::json stored = nlohmann::json::object();
    lua_rawgeti(L_, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_getfield(L_, -1, "property");
    if (lua_istable(L_, -1)) {
      lua_pushnil(L_);
      while (lua_next(L_, -2)) {
        // Only text-named values that have a stored form persist; functions do not.
        if (lua_type(L_, -2) == LUA_TSTRING) {
          auto d = lua::toDescriptor(L_, -1, token_);
          auto v = d ? descriptorToValue(*d) : std::nullopt;
          if (v && v->kind() != ScriptValue::Kind::Opaque && !containsOpaque(*v))
            stored[validUtf8(lua_tostring(L_, -2))] = valueToJson(*v);
        }
        lua_pop(L_, 1);
      }
    }
    lua_pop(L_, 2);
    return writeFileAtomically(path, joinScriptFile(parts_.source, stored.dump(-1, ' ', false,
                                                                                nlohmann::json::error_handler_t::replace)));
  }

private:
  static std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  static bool containsOpaque(const ScriptValue& v) {
    if (v.kind() == ScriptValue::Kind::Opaque) return true;
    if (v.isList())
      for (const auto& item : v.list())
        if (containsOpaque(item)) return true;
    if (v.isRecord())
      for (const auto& [key, item] : v.record())
        if (containsOpaque(item)) return true;
    return false;
  }

  void restoreProperties() {
    if (!parts_.propertiesJson) return;
    auto json = nlohmann::json::parse(*parts_.propertiesJson, nullptr, false);
    auto value = json.is_discarded() ? std::nullopt : valueFromJson(json);
    auto stored = value && value->isRecord() ? valueToDescriptor(*value) : std::nullopt;
    if (!stored) return;
    PropertyContext ctx{&*stored};
    if (protectedCall(L_, restorePropertiesBody, &ctx, 0) != LUA_OK) lua_pop(L_, 1);
  }

  // The global function whose lower-cased name is lowercaseName.
  const std::string* resolveHandler(std::string_view lowercaseName) {
    auto isFunction = [&](const std::string& name) {
      lua_rawgeti(L_, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
      lua_pushlstring(L_, name.data(), name.size());
      const bool yes = lua_rawget(L_, -2) == LUA_TFUNCTION;
      lua_pop(L_, 2);
      return yes;
    };
    auto it = handlerNames_.find(std::string(lowercaseName));
    if (it != handlerNames_.end() && isFunction(it->second)) return &it->second;
    // The script may have defined or replaced globals since: look again.
    handlerNames_.clear();
    lua_rawgeti(L_, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(L_);
    while (lua_next(L_, -2)) {
      if (lua_type(L_, -2) == LUA_TSTRING && lua_type(L_, -1) == LUA_TFUNCTION) {
        std::string name = lua_tostring(L_, -2);
        handlerNames_.emplace(lowercased(name), std::move(name));
      }
      lua_pop(L_, 1);
    }
    lua_pop(L_, 1);
    it = handlerNames_.find(std::string(lowercaseName));
    return it == handlerNames_.end() ? nullptr : &it->second;
  }

  ScriptHost& host_;
  std::string appName_;
  Allocator allocator_;
  lua_State* L_ = nullptr;
  std::shared_ptr<StateToken> token_;
  ScriptFileParts parts_;
  std::unordered_map<std::string, std::string> handlerNames_;
};

std::shared_ptr<StateToken>& tokenOf(lua_State* L) {
  return **static_cast<std::shared_ptr<StateToken>**>(lua_getextraspace(L));
}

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

std::unique_ptr<ScriptEngine> makeLuaEngine(ScriptHost& host, std::string appName) {
  return std::make_unique<LuaEngine>(host, std::move(appName));
}

}  // namespace quillet
