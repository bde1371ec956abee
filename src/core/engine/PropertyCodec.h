#pragma once
// The stored form of property values: JSON that gives back every value a property can hold.
//
//   nil, booleans, integers, finite floats, UTF-8 strings   the plain JSON value
//   {"float": "inf" | "-inf" | "nan"}                        the other floats
//   {"bytes": "<hex>"}                                        a string that is not UTF-8
//   {"constant": <code>}, {"null": true}                      quillet.constant(...), null
//   {"table": [[key, value], ...]}                            a table, keys of any kind
//   {"id": n, "table": [...]}, {"ref": n}                     a table reached more than once
//
// Entries are in a fixed order of their keys, so equal tables give equal text. Functions,
// threads, other userdata and tables that contain themselves have no stored form.

#include <lua.hpp>
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quillet::lua {

// Appends the stored form of the value at index to out; false, with the reason, when the value
// has none (out is then unspecified). Raw access only: raises at most a memory error, so it
// runs inside a protected call.
bool encodeStoredValue(lua_State* L, int index, std::string& out, std::string& reason) noexcept;

// Whether node is a stored value that can be pushed: well-formed, within the nesting limit,
// every "ref" naming an "id" given before it.
bool isStoredValue(const nlohmann::json& node);
// Whether node can be a table key: a stored value other than nil and NaN.
bool isStoredKey(const nlohmann::json& node);
// Pushes a node accepted by isStoredValue. May raise; holds no owning objects.
void pushStoredValue(lua_State* L, const nlohmann::json& node);

}  // namespace quillet::lua
