#pragma once
// Global hot keys declared by the script ("hotkeylist", "removehotkeynamelist"): a press calls
// "doHotKey" + the hot key's name. Also the map from key names and typed characters to the
// classic virtual key codes scripts use.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/KeyNames.h"
#include "library/ScriptValue.h"
#include "platform/KeyboardLayout.h"

namespace quillet {

class Diagnostics;
class HandlerCallService;
namespace platform {
class HotKeyRegistry;
}


// The hot-key bits (platform::HotKeyBit) of the modifier names in a list ("command", "shift",
// "option", "control" and their aliases in platform::kModifierKeys, in any letter case); other
// items are ignored.
uint32_t modifierMask(const ScriptList& names);

// The key names a hot key's "keychar" may hold besides a typed character, with their key codes.
std::span<const std::pair<std::string_view, uint16_t>> hotKeyNames();

struct RegisteredHotKey {
  std::string name;
  uint16_t keyCode;
  uint32_t modifiers;
  uint32_t id;  // the platform's
};

class HotKeys final : public KeyNames {
public:
  HotKeys(HandlerCallService& calls, platform::HotKeyRegistry& registry, Diagnostics& diagnostics);
  // Withdraws every registration: presses must not reach a runtime that is gone.
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  void registerHotKey(const ScriptValue& entries);
  void removeHotKey(const ScriptValue& names);
  void hitHotKey(uint32_t id);
  // A press of the combination, whatever the backend: every hot key registered for it fires, in
  // the order registered. Answers how many.
  size_t pressHotKey(uint16_t keyCode, uint32_t modifiers);
  void doHotKeyWithName(const std::string& name);

  uint16_t NSStringToKeyCode(std::string_view text) override;
  // The character the key types with no modifier; nothing when it types none.
  std::optional<std::string> keyCodeToNSString(uint16_t keyCode);
  std::optional<platform::CharacterKeys> keysOfCharacter(char32_t character) override;

  // In the order registered.
  const std::vector<RegisteredHotKey>& registeredHotKeys() const { return registered_; }

private:
  void buildLayoutMaps();

  HandlerCallService& calls_;
  platform::HotKeyRegistry& registry_;
  Diagnostics& diagnostics_;
  std::vector<RegisteredHotKey> registered_;
  uint32_t nextId_ = 1;
  bool layoutMapsBuilt_ = false;
  std::unique_ptr<platform::KeyboardLayout> layout_;
  std::map<std::string, uint16_t, std::less<>> NSStringToKeyCodeDic_;
  std::map<uint16_t, std::string> keyCodeToNSStringDic_;
};

}  // namespace quillet
