#pragma once
// The one converter between Lua values and descriptors.
//
// Reading (toDescriptor) raises no Lua error: it uses raw access only, never metamethods, so it
// may build C++ objects freely. Pushing (pushDescriptor) may raise a Lua memory error, so it
// holds no owning objects and must run inside a protected call.

#include <lua.hpp>

#include <memory>
#include <optional>

#include "core/Descriptor.h"

namespace quillet::lua {

// Liveness of one lua_State; references into it check it before use.
struct StateToken {
  lua_State* L = nullptr;
};

// A Lua value (a function) held in the registry, handed back to the same state unchanged.
class LuaReference final : public OpaqueValue {
public:
  LuaReference(std::weak_ptr<StateToken> state, int ref) : state_(std::move(state)), ref_(ref) {}
  ~LuaReference() override;
  FourCharCode engineType() const override { return DescType::kScript; }
  // Pushes the value when it belongs to L and L is still alive; otherwise nil.
  void push(lua_State* L) const;

private:
  std::weak_ptr<StateToken> state_;
  int ref_;
};

// Sets up the sentinels `missing` and `null` and the constant type in a new state.
void installValueTypes(lua_State* L);
// Pushes the interned constant for code (the missing value for "msng"). May raise.
void pushConstant(lua_State* L, FourCharCode code);

// Userdata the runtime defines: a constant (with its code) or the null sentinel.
enum class Special { None, Constant, Null };
// Raw access only; raises at most a memory error.
Special specialKind(lua_State* L, int index, uint32_t* code);
// Pushes the null sentinel. May raise.
void pushNull(lua_State* L);

std::optional<Descriptor> toDescriptor(lua_State* L, int index, const std::shared_ptr<StateToken>& token);
void pushDescriptor(lua_State* L, const Descriptor& d);
// For a value pushed many times: pushKeptForm pushes a form of d to keep in the state, and
// pushFromKeptForm, given d and that form, pushes what pushDescriptor(d) would, fresh tables
// and all, without converting the texts and keys again. Both may raise.
void pushKeptForm(lua_State* L, const Descriptor& d);
void pushFromKeptForm(lua_State* L, const Descriptor& d, int index);

}  // namespace quillet::lua
