/*
 * Turns Lua values into JSON text that keeps their types and shared tables, and pushes such values
 * back from parsed JSON. Encoder walks a value twice: survey refuses what has no stored form and
 * counts how often each table is reached, then emit writes the text using those counts. In the
 * other direction Checker must accept a node before push builds it, because push reads tags and
 * ids without testing them. Ids of shared tables run 0, 1, 2 in the order the tables open in the
 * text, and emit, Checker and push all depend on that order.
 */
#include "core/engine/PropertyCodec.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/engine/LuaConvert.h"
#include "library/ScriptValue.h"
#include "library/Text.h"

namespace quillet::lua {
namespace {

using nlohmann::json;

// Bounds the tables of one stored value.
constexpr size_t kMaxTables = 1'000'000;

// Keys of different kinds are ordered by this rank alone, so keyLess compares values within one
// kind. The default covers tables, as survey has by then refused functions and the other kinds.
int keyRank(int type) {
  switch (type) {
    case LUA_TBOOLEAN: return 0;
    case LUA_TNUMBER: return 1;
    case LUA_TSTRING: return 2;
    case LUA_TUSERDATA: return 3;
    default: return 4;
  }
}

// A total order on the keys of one table: by kind, then by value; tables by address.
bool keyLess(lua_State* L, int a, int b) {
  const int ta = lua_type(L, a), tb = lua_type(L, b);
  if (keyRank(ta) != keyRank(tb)) return keyRank(ta) < keyRank(tb);
  switch (ta) {
    case LUA_TBOOLEAN: return !lua_toboolean(L, a) && lua_toboolean(L, b);
    case LUA_TNUMBER: return lua_compare(L, a, b, LUA_OPLT);  // numbers only: no metamethod
    case LUA_TSTRING: {
      size_t na = 0, nb = 0;
      const char* sa = lua_tolstring(L, a, &na);
      const char* sb = lua_tolstring(L, b, &nb);
      // Compares the common prefix bytewise, so embedded zeros count and the locale does not; on a
      // tie the shorter string comes first, "ab" before "abc".
      const int c = std::memcmp(sa, sb, std::min(na, nb));
      return c != 0 ? c < 0 : na < nb;
    }
    case LUA_TUSERDATA: {
      uint32_t ca = 0, cb = 0;
      const bool constA = specialKind(L, a, &ca) == Special::Constant;
      const bool constB = specialKind(L, b, &cb) == Special::Constant;
      // With one null and one constant, a is less exactly when b is the constant. Two constants
      // compare by code.
      return constA != constB ? constB : ca < cb;  // null first
    }
    default: return lua_topointer(L, a) < lua_topointer(L, b);
  }
}

// Heap sort of the array keys[1..n] in place: raw reads and writes of existing slots only.
class KeySorter {
public:
  // keys must be an absolute stack index, because less and swap push values before they use it
  // again.
  KeySorter(lua_State* L, int keys) : L(L), keys_(keys) {}

  void sort(lua_Integer n) {
    // Builds a heap with the greatest key at slot 1, starting at the last slot that has a child.
    // With n of 0 or 1 neither loop runs.
    for (lua_Integer start = n / 2; start >= 1; --start) siftDown(start, n);
    for (lua_Integer end = n; end > 1; --end) {
      swap(1, end);
      siftDown(1, end - 1);
    }
  }

private:
  bool less(lua_Integer i, lua_Integer j) {
    lua_rawgeti(L, keys_, i);
    lua_rawgeti(L, keys_, j);
    const bool result = keyLess(L, -2, -1);
    lua_pop(L, 2);
    return result;
  }
  void swap(lua_Integer i, lua_Integer j) {
    lua_rawgeti(L, keys_, i);
    lua_rawgeti(L, keys_, j);
    // The value from j is on top of the stack, so it goes into slot i first; the next line pops
    // the value from i into slot j.
    lua_rawseti(L, keys_, i);
    lua_rawseti(L, keys_, j);
  }
  void siftDown(lua_Integer root, lua_Integer end) {
    for (lua_Integer child = 2 * root; child <= end; root = child, child = 2 * root) {
      // Picks the greater child. The child < end test keeps the read inside the heap: with end 4,
      // root 2 has child 4 but no child 5.
      if (child < end && less(child, child + 1)) ++child;
      if (!less(root, child)) return;
      swap(root, child);
    }
  }

  lua_State* L;
  int keys_;
};

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += char(c);
    }
  }
  out += '"';
}

// Keeps floats apart from integers, which Lua treats as separate subtypes: 3.0 formats as "3" and
// is stored as "3.0", while 1e+20 already has an exponent and stays as it is.
void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += R"({"float":"nan"})";
  } else if (std::isinf(d)) {
    out += d > 0 ? R"({"float":"inf"})" : R"({"float":"-inf"})";
  } else {
    std::string text = fmt::format("{}", d);  // the shortest text that reads back the same
    // Without a point or an exponent it would read back as an integer.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += text;
  }
}

struct Encoder {
  lua_State* L;
  std::string& out;
  std::string& reason;
  std::unordered_map<const void*, int> reached;  // tables, by how often they are reached
  std::vector<const void*> path;                  // tables being surveyed, to find cycles
  std::unordered_map<const void*, int> ids;       // shared tables already written

  bool fail(std::string why) {
    reason = std::move(why);
    return false;
  }

  // Whether the value has a stored form; counts how often each table is reached.
  bool survey(int index, int depth) {
    // Unlike luaL_checkstack this answers false instead of raising, so the caller gets a reason.
    if (!lua_checkstack(L, 6)) return fail("its tables are nested too deeply");
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
      case LUA_TNIL:
      case LUA_TBOOLEAN:
      case LUA_TNUMBER:
      case LUA_TSTRING: return true;
      case LUA_TUSERDATA: {
        uint32_t code = 0;
        if (specialKind(L, index, &code) != Special::None) return true;
        return fail("it holds a userdata value");
      }
      case LUA_TTABLE: break;
      case LUA_TFUNCTION: return fail("it holds a function");
      case LUA_TTHREAD: return fail("it holds a coroutine");
      default: return fail("it holds a light userdata value");
    }
    const void* self = lua_topointer(L, index);
    // Must come before the count below: a table still on the path is a cycle, whereas one reached
    // again after it left the path is merely shared.
    if (std::find(path.begin(), path.end(), self) != path.end()) return fail("a table in it contains itself");
    // A shared table's contents were surveyed the first time. Not walking them again also keeps
    // the work from doubling with each level of sharing.
    if (++reached[self] > 1) return true;
    if (depth > kMaxValueDepth) return fail(fmt::format("its tables are nested more than {} deep", kMaxValueDepth));
    if (reached.size() > kMaxTables) return fail("it has too many tables");
    path.push_back(self);
    lua_pushnil(L);
    while (lua_next(L, index)) {
      if (!survey(-2, depth + 1) || !survey(-1, depth + 1)) {
        // Drops the key and value of the unfinished lua_next, so a refusal leaves the stack as it
        // was.
        lua_pop(L, 2);
        return false;
      }
      // Drops the value and keeps the key, which lua_next needs to go on.
      lua_pop(L, 1);
    }
    path.pop_back();
    return true;
  }

  // Relies on a survey of the same value that succeeded: it has no failure result, and its default
  // case takes whatever is left to be a table.
  void emit(int index) {
    luaL_checkstack(L, 8, "stored value too deep");
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
      case LUA_TNIL: out += "null"; return;
      case LUA_TBOOLEAN: out += lua_toboolean(L, index) ? "true" : "false"; return;
      case LUA_TNUMBER:
        if (lua_isinteger(L, index))
          out += fmt::format("{}", int64_t(lua_tointeger(L, index)));
        else
          appendFloat(out, double(lua_tonumber(L, index)));
        return;
      case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        // JSON text has to be UTF-8, so any other string is written as two lower-case hex digits a
        // byte: the single byte 0xff gives {"bytes":"ff"}.
        if (isValidUtf8({s, n})) {
          appendJsonString(out, {s, n});
        } else {
          out += R"({"bytes":")";
          for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", static_cast<unsigned char>(s[i]));
          out += "\"}";
        }
        return;
      }
      case LUA_TUSERDATA: {
        uint32_t code = 0;
        if (specialKind(L, index, &code) == Special::Constant)
          out += fmt::format(R"({{"constant":{}}})", code);
        else
          out += R"({"null":true})";
        return;
      }
      default: emitTable(index); return;
    }
  }

  // Writes a table in full the first time and as a ref after that. A list holding the same empty
  // table twice gives {"table":[[1,{"id":0,"table":[]}],[2,{"ref":0}]]}. A table reached once gets
  // no id.
  void emitTable(int index) {
    const void* self = lua_topointer(L, index);
    if (reached[self] > 1) {
      if (auto it = ids.find(self); it != ids.end()) {
        out += fmt::format(R"({{"ref":{}}})", it->second);
        return;
      }
      const int id = int(ids.size());
      // The id is taken before the entries are written, so an outer shared table has a lower id
      // than one first met inside it. Checker counts in the same way.
      ids.emplace(self, id);
      out += fmt::format(R"({{"id":{},"table":[)", id);
    } else {
      out += R"({"table":[)";
    }
    // The keys are gathered in a Lua array and sorted, because lua_next gives them in no
    // dependable order.
    lua_newtable(L);
    const int keys = lua_gettop(L);
    lua_Integer n = 0;
    lua_pushnil(L);
    while (lua_next(L, index)) {
      lua_pop(L, 1);
      // lua_rawseti pops what it stores, so it gets a copy and the key itself stays for lua_next.
      lua_pushvalue(L, -1);
      lua_rawseti(L, keys, ++n);
    }
    KeySorter(L, keys).sort(n);
    for (lua_Integer i = 1; i <= n; ++i) {
      if (i > 1) out += ',';
      out += '[';
      lua_rawgeti(L, keys, i);
      emit(-1);
      out += ',';
      // The key is copied because lua_rawget replaces it with the value; the pop below then
      // removes both.
      lua_pushvalue(L, -1);
      lua_rawget(L, index);
      emit(-1);
      lua_pop(L, 2);
      out += ']';
    }
    lua_pop(L, 1);
    out += "]}";
  }
};

// Walks a node in the order push will, with ids counting the shared tables opened so far. One
// instance serves one whole document, as the count must start at 0.
struct Checker {
  int ids = 0;

  // asKey refuses nil and NaN, the two values that make lua_rawset raise when used as a key.
  bool check(const json& node, int depth, bool asKey) {
    switch (node.type()) {
      case json::value_t::null: return !asKey;
      case json::value_t::boolean:
      case json::value_t::number_integer:
      case json::value_t::number_float:
      case json::value_t::string: return true;
      case json::value_t::number_unsigned:
        // Larger numbers would not fit lua_Integer: 9223372036854775807 passes,
        // 9223372036854775808 does not.
        return node.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
      case json::value_t::object: break;
      default: return false;
    }
    if (node.size() == 1) {
      const auto only = node.begin();
      const std::string& tag = only.key();
      const json& value = only.value();
      if (tag == "float")
        return value.is_string() && (value == "inf" || value == "-inf" || (value == "nan" && !asKey));
      if (tag == "bytes") {
        if (!value.is_string()) return false;
        const auto& hex = value.get_ref<const std::string&>();
        // An even count of lower-case digits is what hexDigit and the pairwise loop in push can
        // read.
        return hex.size() % 2 == 0 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
      }
      if (tag == "constant") return value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX;
      if (tag == "null") return value == true;
      // A ref may name an id that has already been opened: after two shared tables, 0 and 1 pass
      // and 2 fails.
      if (tag == "ref") return value.is_number_unsigned() && value.get<uint64_t>() < uint64_t(ids);
      if (tag == "table") return checkEntries(value, depth);
      return false;
    }
    if (node.size() == 2 && node.contains("id") && node.contains("table")) {
      const json& id = node["id"];
      // Ids must be given without gaps or repeats, so that each one has its own slot in the array
      // push fills.
      if (!id.is_number_unsigned() || id.get<uint64_t>() != uint64_t(ids)) return false;
      ++ids;
      return checkEntries(node["table"], depth);
    }
    return false;
  }

  // Each entry is a pair, with the key checked before the value so that a ref in the value can
  // name a table opened in the key. Repeated keys are accepted; push then lets the last one win.
  bool checkEntries(const json& entries, int depth) {
    if (!entries.is_array() || depth > kMaxValueDepth) return false;
    for (const auto& entry : entries)
      if (!entry.is_array() || entry.size() != 2 || !check(entry[0], depth + 1, true) || !check(entry[1], depth + 1, false))
        return false;
    return true;
  }
};

// Takes '0' to '9' and 'a' to 'f' only, which Checker has ensured.
int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Leaves exactly one new value on the stack. ids is the absolute index of a Lua array that holds
// the shared table with id n at slot n + 1.
void push(lua_State* L, const json& node, int ids) {
  luaL_checkstack(L, 6, "stored value too deep");
  switch (node.type()) {
    case json::value_t::null: lua_pushnil(L); return;
    case json::value_t::boolean: lua_pushboolean(L, node.get<bool>()); return;
    case json::value_t::number_integer: lua_pushinteger(L, lua_Integer(node.get<int64_t>())); return;
    case json::value_t::number_unsigned: lua_pushinteger(L, lua_Integer(node.get<uint64_t>())); return;
    case json::value_t::number_float: lua_pushnumber(L, lua_Number(node.get<double>())); return;
    case json::value_t::string: {
      const auto& text = node.get_ref<const std::string&>();
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    default: break;
  }
  const auto table = node.find("table");
  if (table == node.end()) {
    const auto only = node.begin();
    const std::string& tag = only.key();
    const json& value = only.value();
    if (tag == "float") {
      const auto& text = value.get_ref<const std::string&>();
      lua_pushnumber(L, text == "nan" ? std::numeric_limits<lua_Number>::quiet_NaN()
                                      : (text == "inf" ? HUGE_VAL : -HUGE_VAL));
    } else if (tag == "bytes") {
      const auto& hex = value.get_ref<const std::string&>();
      luaL_Buffer buffer;
      luaL_buffinit(L, &buffer);
      // Two digits make one byte: "4a" gives 4 * 16 + 10 = 74.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) luaL_addchar(&buffer, char(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
      luaL_pushresult(&buffer);
    } else if (tag == "constant") {
      pushConstant(L, FourCharCode(uint32_t(value.get<uint64_t>())));
    } else if (tag == "null") {
      pushNull(L);
    } else {
      // The remaining tag is "ref". It pushes the very table made earlier, not a copy, so changes
      // made through one reference show through the others.
      lua_rawgeti(L, ids, lua_Integer(value.get<uint64_t>()) + 1);
    }
    return;
  }
  // The size is just a hint for preallocation, capped to fit an int.
  lua_createtable(L, 0, int(std::min<size_t>(table->size(), INT32_MAX)));
  if (const auto id = node.find("id"); id != node.end()) {
    // lua_rawseti pops the copy, and the table stays on the stack to be filled and returned.
    lua_pushvalue(L, -1);
    lua_rawseti(L, ids, lua_Integer(id->get<uint64_t>()) + 1);
  }
  for (const auto& entry : *table) {
    push(L, entry[0], ids);
    push(L, entry[1], ids);
    // Sets the pair without metamethods and pops it, leaving the table on top for the next entry.
    // A null value leaves its key absent.
    lua_rawset(L, -3);
  }
}

}  // namespace

bool encodeStoredValue(lua_State* L, int index, std::string& out, std::string& reason) noexcept {
  try {
    index = lua_absindex(L, index);
    Encoder encoder{L, out, reason, {}, {}, {}};
    // The survey has to finish first, since the first writing of a table must already know whether
    // it is reached again. A refused value adds nothing to out.
    if (!encoder.survey(index, 0)) return false;
    encoder.emit(index);
    return true;
  } catch (const std::exception&) {
    reason = "there is not enough memory to store it";
    return false;
  }
}

bool isStoredValue(const json& node) { return Checker{}.check(node, 0, false); }
bool isStoredKey(const json& node) { return Checker{}.check(node, 0, true); }

void pushStoredValue(lua_State* L, const json& node) {
  lua_newtable(L);
  const int ids = lua_gettop(L);
  push(L, node, ids);
  // Takes the id array out from under the result, so the net effect is one pushed value.
  lua_remove(L, ids);
}

}  // namespace quillet::lua
