// Fuzzes the one converter between Lua values and the runtime's. The input builds a Lua value
// through the C API, as a script could make it: sequences with holes, keys of every kind, tables
// that hold themselves or their parents, nesting past the limit, the runtime's sentinels and
// constants, functions, and texts that are not UTF-8. The value is read, converted to a runtime
// value and back, pushed into the state again and read once more: reading never fails hard, and
// a value that went through the state once comes back the same the second time.
//
// The builder pushes without a protected call: the only error it can meet is a memory error, and
// Lua's panic then ends the process, which the fuzzer reports.

#include <fuzzer/FuzzedDataProvider.h>

#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Descriptor.h"
#include "core/engine/LuaConvert.h"
#include "fuzz/SameValue.h"

using namespace quillet;

namespace {

// Deeper than the converter reads, so that its limit is met.
constexpr int kMaxBuildDepth = kMaxValueDepth + 8;

int aFunction(lua_State*) { return 0; }

class Builder {
public:
  Builder(lua_State* L, FuzzedDataProvider& data) : L(L), data(data) {}

  void pushValue() {
    if (!lua_checkstack(L, 8)) return lua_pushnil(L);
    switch (data.ConsumeIntegralInRange(0, 10)) {
      case 0: return lua_pushinteger(L, data.ConsumeIntegral<lua_Integer>());
      case 1: return lua_pushnumber(L, data.ConsumeFloatingPoint<double>());
      case 2: return pushText();
      case 3: return lua_pushboolean(L, data.ConsumeBool());
      case 4: return lua::pushConstant(L, FourCharCode("msng"));
      case 5: return lua::pushNull(L);
      case 6: return lua::pushConstant(L, FourCharCode(data.ConsumeIntegral<uint32_t>()));
      case 7: return lua_pushcfunction(L, aFunction);
      case 8: return pushAncestor() ? void() : pushTable();
      default: return pushTable();
    }
  }

private:
  void pushText() {
    const std::string text = data.ConsumeRandomLengthString(64);
    lua_pushlstring(L, text.data(), text.size());
  }

  bool pushAncestor() {
    if (depth == 0) return false;
    lua_pushvalue(L, ancestors[data.ConsumeIntegralInRange(0, depth - 1)]);
    return true;
  }

  void pushKey() {
    switch (data.ConsumeIntegralInRange(0, 6)) {
      case 0: return lua_pushinteger(L, data.ConsumeIntegralInRange<lua_Integer>(-2, 12));
      case 1: return lua_pushinteger(L, data.ConsumeIntegral<lua_Integer>());
      case 2: return lua_pushnumber(L, data.ConsumeFloatingPoint<double>());
      case 3: return lua::pushConstant(L, FourCharCode(data.ConsumeIntegral<uint32_t>()));
      case 4: return pushAncestor() ? void() : lua_pushboolean(L, 1);
      default: return pushText();
    }
  }

  void pushTable() {
    if (depth >= kMaxBuildDepth) return lua_pushinteger(L, depth);
    lua_createtable(L, 0, 0);
    ancestors[depth++] = lua_gettop(L);
    const bool sequence = data.ConsumeBool();
    for (int i = 1, entries = data.ConsumeIntegralInRange(0, 6); i <= entries && data.remaining_bytes(); ++i) {
      if (sequence) lua_pushinteger(L, i + (data.ConsumeIntegralInRange(0, 7) == 0));  // now and then a hole
      else pushKey();
      pushValue();
      // Keys Lua refuses (nil, NaN) are left out; a nil value removes nothing.
      const bool badKey = lua_isnil(L, -2) || (lua_type(L, -2) == LUA_TNUMBER && std::isnan(lua_tonumber(L, -2)));
      if (badKey) lua_pop(L, 2);
      else lua_rawset(L, -3);
    }
    --depth;
  }

  lua_State* L;
  FuzzedDataProvider& data;
  int ancestors[kMaxBuildDepth];
  int depth = 0;
};

struct State {
  lua_State* L = luaL_newstate();
  std::shared_ptr<lua::StateToken> token = std::make_shared<lua::StateToken>(lua::StateToken{L});
  State() {
    luaL_openlibs(L);
    lua::installValueTypes(L);
  }
};

int pushDescriptorBody(lua_State* L) {
  const auto* descriptor = static_cast<const Descriptor*>(lua_touserdata(L, 1));
  lua::pushDescriptor(L, *descriptor);
  return 1;
}

// The runtime value after one trip into the state and back; nothing when it did not convert or
// the push met a memory error.
std::optional<ScriptValue> throughState(State& state, const ScriptValue& value) {
  lua_State* L = state.L;
  const auto descriptor = valueToDescriptor(value);
  if (!descriptor) return std::nullopt;
  lua_pushcfunction(L, pushDescriptorBody);
  lua_pushlightuserdata(L, const_cast<Descriptor*>(&*descriptor));
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  auto read = lua::toDescriptor(L, -1, state.token);
  lua_pop(L, 1);
  return read ? descriptorToValue(*read) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static State state;
  FuzzedDataProvider data(bytes, size);
  Builder(state.L, data).pushValue();
  const auto first = lua::toDescriptor(state.L, -1, state.token);
  lua_settop(state.L, 0);
  const auto value = first ? descriptorToValue(*first) : std::nullopt;
  if (!value) return 0;
  // A value the script made goes back into a script whole.
  const auto once = throughState(state, *value);
  if (!once) std::abort();
  const auto twice = throughState(state, *once);
  if (!twice || !fuzz::sameValue(*once, *twice)) std::abort();
  return 0;
}
