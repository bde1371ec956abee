/*
 * Turns Lua values into descriptors and descriptors back into Lua values, by recursion that stops
 * at kMaxValueDepth both ways. Reading refuses the whole value when some part has no descriptor
 * form, while pushing puts nil in place of a part it cannot express. Constants and null are
 * userdata told apart by the identity of their metatables, so installValueTypes has to run in a
 * state before values cross. The kept form splits a push in two: texts and keys become Lua values
 * once, and later pushes rebuild just the tables around them.
 */
#include "core/engine/LuaConvert.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "library/Text.h"

namespace quillet::lua {
namespace {

constexpr const char* kConstantMeta = "quillet.constant";
constexpr const char* kNullMeta = "quillet.null";
constexpr const char* kConstantsKey = "quillet.constants";  // registry: code -> interned constant
// Bounds the work of one conversion, so that a table graph that shares subtables many times
// over fails instead of expanding without end.
constexpr size_t kMaxNodes = 1'000'000;

int constantToString(lua_State* L) {
  auto* code = static_cast<uint32_t*>(luaL_checkudata(L, 1, kConstantMeta));
  std::string text = FourCharCode(*code).text();
  lua_pushfstring(L, "constant %s", text.c_str());
  return 1;
}

int nullToString(lua_State* L) {
  lua_pushliteral(L, "null");
  return 1;
}

}  // namespace

// Writes code only when it returns Special::Constant; otherwise the caller's variable keeps what
// it held. The stack is left as it was.
Special specialKind(lua_State* L, int index, uint32_t* code) {
  // The pushes below would shift what a negative index refers to.
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) return Special::None;
  Special kind = Special::None;
  luaL_getmetatable(L, kConstantMeta);
  if (lua_rawequal(L, -1, -2)) {
    kind = Special::Constant;
    *code = *static_cast<uint32_t*>(lua_touserdata(L, index));
  } else {
    lua_pop(L, 1);
    luaL_getmetatable(L, kNullMeta);
    if (lua_rawequal(L, -1, -2)) kind = Special::Null;
  }
  // Both paths leave two values here: the userdata's own metatable and the registered one it was
  // last compared with.
  lua_pop(L, 2);
  return kind;
}

// Takes the sentinel from its metatable and not from the global `null`, so a script that assigns
// to that global does not change what is pushed.
void pushNull(lua_State* L) {
  luaL_getmetatable(L, kNullMeta);
  lua_getfield(L, -1, "__sentinel");
  lua_remove(L, -2);
}

namespace {

struct Reader {
  // The path is filled as tables are entered: left unset here, as it is larger than most values.
  Reader(lua_State* L, const std::shared_ptr<StateToken>& token) : L(L), token(token) {}

  lua_State* L;
  // A reference, so the caller's pointer must outlive the reader.
  const std::shared_ptr<StateToken>& token;
  // Tables being read, to refuse cycles; at most one per level of depth, so it needs no heap.
  std::array<const void*, kMaxValueDepth + 1> path;
  size_t pathLength = 0;
  // Counts visits, not distinct values: a subtable reached by two paths counts twice, with all it
  // holds.
  size_t nodes = 0;

  std::optional<Descriptor> read(int index, int depth) {
    // Four slots cover a key, its value and the two metatables specialKind pushes; nested reads
    // reserve their own. lua_checkstack reports failure by its result, where luaL_checkstack would
    // raise an error.
    if (++nodes > kMaxNodes || depth > kMaxValueDepth || !lua_checkstack(L, 4)) return std::nullopt;
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
      case LUA_TNIL: return Descriptor::null();
      case LUA_TBOOLEAN: return Descriptor{DescType::kBoolean, int64_t(lua_toboolean(L, index))};
      case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
          lua_Integer i = lua_tointeger(L, index);
          // 2147483647 still becomes kLong, while 2147483648 becomes kComp.
          bool fits = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
          return Descriptor{fits ? DescType::kLong : DescType::kComp, int64_t(i)};
        }
        return Descriptor{DescType::kDouble, double(lua_tonumber(L, index))};
      case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);  // a string already: no conversion, no allocation
        return Descriptor::text(validUtf8({s, n}));
      }
      case LUA_TTABLE: return readTable(index, depth);
      case LUA_TFUNCTION: {
        // luaL_ref pops what it stores, so it gets a copy and the caller's value stays where it
        // was. The LuaReference made below owns the slot and releases it when destroyed.
        lua_pushvalue(L, index);
        int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        if (ref == LUA_REFNIL || ref == LUA_NOREF) return std::nullopt;
        return Descriptor{DescType::kScript, ScriptOpaque(std::make_shared<LuaReference>(token, ref))};
      }
      case LUA_TUSERDATA: {
        uint32_t code = 0;
        switch (specialKind(L, index, &code)) {
          case Special::Constant: return Descriptor{DescType::kType, FourCharCode(code)};
          case Special::Null: return Descriptor::null();
          case Special::None: return std::nullopt;
        }
        return std::nullopt;
      }
      default: return std::nullopt;  // threads, light userdata: no text form
    }
  }

  // A table is on the path only while its contents are being read. So t.self = t is refused, but
  // the same table under two sibling keys is read twice.
  std::optional<Descriptor> readTable(int index, int depth) {
    const void* self = lua_topointer(L, index);
    for (size_t i = 0; i < pathLength; ++i)
      if (path[i] == self) return std::nullopt;
    path[pathLength++] = self;
    auto result = isSequence(index) ? readList(index, depth) : readRecord(index, depth);
    --pathLength;
    return result;
  }

  // Keys exactly 1..n (the empty table counts as the empty list).
  bool isSequence(int index) {
    lua_Integer count = 0, max = 0;
    lua_pushnil(L);
    while (lua_next(L, index)) {
      // The key must stay on the stack for the next lua_next. An early return has to pop it as
      // well.
      lua_pop(L, 1);
      if (!lua_isinteger(L, -1)) {
        lua_pop(L, 1);
        return false;
      }
      lua_Integer k = lua_tointeger(L, -1);
      if (k < 1) {
        lua_pop(L, 1);
        return false;
      }
      ++count;
      if (k > max) max = k;
    }
    // The keys are distinct integers from 1 up, so the count equals the largest one only when
    // there is no gap. Keys 1, 2, 4 give 3 against 4; the table then goes to readRecord, which
    // refuses integer keys, and the conversion fails.
    return count == max;
  }

  std::optional<Descriptor> readList(int index, int depth) {
    // With a gap the raw length could be any border of the table; isSequence has ruled that out,
    // so it is exactly n.
    const lua_Integer n = lua_Integer(lua_rawlen(L, index));
    std::vector<Descriptor> items;
    items.reserve(size_t(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      auto item = read(-1, depth + 1);
      lua_pop(L, 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return Descriptor::list(std::move(items));
  }

  std::optional<Descriptor> readRecord(int index, int depth) {
    Descriptor::Fields fields;
    lua_pushnil(L);
    while (lua_next(L, index)) {
      std::optional<RecordKey> label;
      uint32_t code = 0;
      // The type is tested first because lua_tolstring would turn a number key into a string in
      // place and so confuse lua_next. A key that is neither text nor a constant leaves label
      // empty, which fails the record.
      if (lua_type(L, -2) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -2, &n);
        label = validUtf8({s, n});
      } else if (lua_type(L, -2) == LUA_TUSERDATA && specialKind(L, -2, &code) == Special::Constant) {
        label = FourCharCode(code);
      }
      auto value = label ? read(-1, depth + 1) : std::nullopt;
      lua_pop(L, 1);
      if (!value) {
        lua_pop(L, 1);  // the key
        return std::nullopt;
      }
      // Fields come in lua_next's order, which Lua leaves unspecified.
      fields.emplace_back(std::move(*label), std::move(*value));
    }
    return Descriptor::record(std::move(fields));
  }
};

void push(lua_State* L, const Descriptor& d, int depth);

void pushItems(lua_State* L, const std::vector<Descriptor>& items, int depth) {
  // The size is only a preallocation hint, so clamping it to what an int holds loses no items.
  lua_createtable(L, int(std::min<size_t>(items.size(), INT32_MAX)), 0);
  lua_Integer i = 0;
  for (const auto& item : items) {
    push(L, item, depth + 1);
    lua_rawseti(L, -2, ++i);
  }
}

// If two fields share a label, the later one wins. A value that pushes as nil leaves its key
// absent.
void pushFields(lua_State* L, const Descriptor::Fields& fields, int depth) {
  lua_createtable(L, 0, int(std::min<size_t>(fields.size(), INT32_MAX)));
  for (const auto& [label, value] : fields) {
    if (const auto* text = std::get_if<std::string>(&label))
      lua_pushlstring(L, text->data(), text->size());
    else
      pushConstant(L, std::get<FourCharCode>(label));
    push(L, value, depth + 1);
    lua_rawset(L, -3);
  }
}

void push(lua_State* L, const Descriptor& d, int depth) {
  // The deepest use of the four slots is a record label: the new table plus the three pushConstant
  // needs.
  luaL_checkstack(L, 4, "value too deep");
  if (depth > kMaxValueDepth) {
    lua_pushnil(L);
    return;
  }
  using namespace DescType;
  // The payload's C++ type picks the branch; the descriptor type only tells booleans from integers
  // and settles descriptors whose payload matches none of the branches.
  const FourCharCode t = d.type;
  if (const auto* bytes = std::get_if<std::string>(&d.payload)) {
    lua_pushlstring(L, bytes->data(), bytes->size());
  } else if (const auto* integer = std::get_if<int64_t>(&d.payload)) {
    if (t == kBoolean)
      lua_pushboolean(L, *integer != 0);
    else
      lua_pushinteger(L, lua_Integer(*integer));
  } else if (const auto* real = std::get_if<double>(&d.payload)) {
    lua_pushnumber(L, lua_Number(*real));
  } else if (const auto* code = std::get_if<FourCharCode>(&d.payload)) {
    pushConstant(L, *code);
  } else if (const auto* items = d.items()) {
    pushItems(L, *items, depth);
  } else if (const auto* fields = d.fields()) {
    pushFields(L, *fields, depth);
  } else if (const auto* opaque = std::get_if<ScriptOpaque>(&d.payload)) {
    const auto* ref = dynamic_cast<const LuaReference*>(opaque->get());
    if (ref)
      ref->push(L);
    else
      lua_pushnil(L);
  } else if (t == kTrue || t == kFalse) {
    lua_pushboolean(L, t == kTrue);
  } else if (t == kNull) {
    pushNull(L);
  } else {
    lua_pushnil(L);
  }
}

// The kept form: a record as {key1, value1, key2, value2, ...} and a list as {item1, ...}, in
// the descriptor's order, each value inside in its kept form; anything else as push makes it.
void pushKept(lua_State* L, const Descriptor& d, int depth) {
  luaL_checkstack(L, 4, "value too deep");
  if (depth > kMaxValueDepth) {
    lua_pushnil(L);
  } else if (const auto* items = d.items()) {
    lua_createtable(L, int(std::min<size_t>(items->size(), INT32_MAX)), 0);
    lua_Integer i = 0;
    for (const auto& item : *items) {
      pushKept(L, item, depth + 1);
      lua_rawseti(L, -2, ++i);
    }
  } else if (const auto* fields = d.fields()) {
    // Each field takes two slots: {a = 1, b = {2}} is kept as {"a", 1, "b", {2}}.
    lua_createtable(L, int(std::min<size_t>(2 * fields->size(), INT32_MAX)), 0);
    lua_Integer i = 0;
    for (const auto& [label, value] : *fields) {
      if (const auto* text = std::get_if<std::string>(&label))
        lua_pushlstring(L, text->data(), text->size());
      else
        pushConstant(L, std::get<FourCharCode>(label));
      lua_rawseti(L, -2, ++i);
      pushKept(L, value, depth + 1);
      // The counter advances even when the value is nil, so a hole does not move later fields and
      // pushFromKept finds them at the same positions.
      lua_rawseti(L, -2, ++i);
    }
  } else {
    push(L, d, depth);
  }
}

// What push(d) pushes, read from the kept form at index (an absolute index) made from d: the
// texts and keys are Lua values already, only the tables are made.
void pushFromKept(lua_State* L, const Descriptor& d, int index, int depth) {
  luaL_checkstack(L, 4, "value too deep");
  if (depth > kMaxValueDepth) {
    lua_pushnil(L);
  } else if (const auto* items = d.items()) {
    lua_createtable(L, int(std::min<size_t>(items->size(), INT32_MAX)), 0);
    lua_Integer i = 0;
    for (const auto& item : *items) {
      lua_rawgeti(L, index, ++i);
      // A nested table must be built anew, or changes a script makes to it would reach the kept
      // form. The kept subtable lies on top, the fresh copy goes above it, and lua_remove then
      // drops the kept one. Texts and numbers cannot be changed in place and are used directly.
      if (item.items() || item.fields()) {
        pushFromKept(L, item, lua_gettop(L), depth + 1);
        lua_remove(L, -2);
      }
      lua_rawseti(L, -2, i);
    }
  } else if (const auto* fields = d.fields()) {
    lua_createtable(L, 0, int(std::min<size_t>(fields->size(), INT32_MAX)));
    lua_Integer i = 0;
    for (const auto& field : *fields) {
      lua_rawgeti(L, index, ++i);
      lua_rawgeti(L, index, ++i);
      if (field.second.items() || field.second.fields()) {
        pushFromKept(L, field.second, lua_gettop(L), depth + 1);
        lua_remove(L, -2);
      }
      lua_rawset(L, -3);
    }
  } else {
    lua_pushvalue(L, index);
  }
}

}  // namespace

// The token's L is cleared before the state closes, so a reference that outlives its state leaves
// the registry alone.
LuaReference::~LuaReference() {
  if (auto state = state_.lock(); state && state->L) luaL_unref(state->L, LUA_REGISTRYINDEX, ref_);
}

void LuaReference::push(lua_State* L) const {
  auto state = state_.lock();
  if (state && state->L == L)
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  else
    lua_pushnil(L);  // the script it came from has been reloaded or closed
}

// Run once for a new state. The "__metatable" fields make getmetatable return a plain string and
// setmetatable fail when a script tries them on these values.
void installValueTypes(lua_State* L) {
  luaL_newmetatable(L, kConstantMeta);
  lua_pushcfunction(L, constantToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushliteral(L, "constant");
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  // Interned constants live as long as they are used; equal codes give the same userdata, so
  // constants work as table keys.
  lua_newtable(L);
  lua_newtable(L);
  // Weak values let the collector take a constant nothing else refers to; pushConstant makes a new
  // one when the code is next needed.
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kConstantsKey);

  luaL_newmetatable(L, kNullMeta);
  lua_pushcfunction(L, nullToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushliteral(L, "null");
  lua_setfield(L, -2, "__metatable");
  // The sentinel has no content, as its identity is all that counts. It is stored twice, as the
  // global and in the metatable, and the second keeps it alive if a script clears the global.
  lua_newuserdatauv(L, 0, 0);
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "null");
  lua_setfield(L, -2, "__sentinel");
  lua_pop(L, 1);

  // Needs the constant metatable and the interning table set up above.
  pushConstant(L, DescType::kMissing);
  lua_setglobal(L, "missing");
}

// Leaves exactly one value on the stack, whether the constant was found or had to be made.
void pushConstant(lua_State* L, FourCharCode code) {
  lua_getfield(L, LUA_REGISTRYINDEX, kConstantsKey);
  lua_rawgeti(L, -1, lua_Integer(code.value()));
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    auto* box = static_cast<uint32_t*>(lua_newuserdatauv(L, sizeof(uint32_t), 0));
    *box = code.value();
    luaL_setmetatable(L, kConstantMeta);
    lua_pushvalue(L, -1);
    // The stack is now the interning table, the constant and its copy; this stores the copy and
    // leaves the constant to return.
    lua_rawseti(L, -3, lua_Integer(code.value()));
  }
  lua_remove(L, -2);
}

// The caller's stack keeps its height on success and on failure alike.
std::optional<Descriptor> toDescriptor(lua_State* L, int index, const std::shared_ptr<StateToken>& token) {
  Reader reader(L, token);
  return reader.read(index, 0);
}

void pushDescriptor(lua_State* L, const Descriptor& d) { push(L, d, 0); }

void pushKeptForm(lua_State* L, const Descriptor& d) { pushKept(L, d, 0); }

// d must be the value the form was made from, since its structure decides which slots are read.
// The index is made absolute before anything is pushed, so callers may pass -1.
void pushFromKeptForm(lua_State* L, const Descriptor& d, int index) { pushFromKept(L, d, lua_absindex(L, index), 0); }

}  // namespace quillet::lua
