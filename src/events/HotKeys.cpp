#include "events/HotKeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/Diagnostics.h"
#include "core/HandlerCallService.h"
#include "library/Text.h"
#include "library/TextualForm.h"
#include "platform/HotKeyRegistry.h"
#include "platform/KeyboardLayout.h"
#include "platform/InputState.h"

namespace quillet {
namespace {

// keyNameToKeyCodeDic. The punctuation follows the Japanese keyboard: "¥" and "\" are both its
// yen key.
constexpr std::pair<std::string_view, uint16_t> kKeyNameToKeyCode[] = {
    {"tab", 48},     {"space", 49},    {"delete", 51}, {"esc", 53},   {"return", 36}, {"keypad enter", 76},
    {"home", 115},   {"end", 119},     {"left", 123},  {"right", 124}, {"up", 126},    {"down", 125},
    {"pageup", 116}, {"pagedown", 121}, {"help", 114}, {"f1", 122},   {"f2", 120},    {"f3", 99},
    {"f4", 118},     {"f5", 96},       {"f6", 97},     {"f7", 98},    {"f8", 100},    {"f9", 101},
    {"f10", 109},    {"f11", 103},     {"f12", 111},   {"f13", 105},  {"f14", 107},   {"f15", 113},
    {"f16", 106},    {"f17", 64},      {"f18", 79},    {"f19", 80},   {"-", 27},      {"^", 24},
    {"¥", 93},       {"\\", 93},       {"@", 33},      {"[", 30},     {";", 41},      {":", 39},
    {"]", 42},       {",", 43},        {".", 47},      {"/", 44},     {"_", 94},
};
static_assert(std::size(kKeyNameToKeyCode) == 47);

// The names of the entry's modifier list that name no modifier.
std::string unknownModifierNames(const ScriptValue* names) {
  // Stays empty for a missing list, a value that is not a list and an empty list; registerHotKey
  // then reports that modifiers are needed, where it would otherwise quote the bad names.
  std::string unknown;
  if (!names || !names->isList()) return unknown;
  for (const auto& name : names->list())
    if (!name.isText() || modifierMask({name}) == 0)
      unknown += fmt::format("{}\"{}\"", unknown.empty() ? "" : ", ", textualForm(name).value_or("?"));
  return unknown;
}

}  // namespace

std::span<const std::pair<std::string_view, uint16_t>> hotKeyNames() { return kKeyNameToKeyCode; }

uint32_t modifierMask(const ScriptList& names) {
  uint32_t mask = 0;
  for (const auto& name : names)
    if (name.isText())
      if (const auto* modifier = platform::modifierNamed(lowercased(name.text()))) mask |= modifier->hotKeyBit;
  return mask;
}

HotKeys::HotKeys(HandlerCallService& calls, platform::HotKeyRegistry& registry, Diagnostics& diagnostics)
    : calls_(calls), registry_(registry), diagnostics_(diagnostics) {
  // The callback holds this, so the object must stay at its address, and the destructor has to
  // clear it.
  registry_.onPress = [this](uint32_t id) { hitHotKey(id); };
}

HotKeys::~HotKeys() {
  // Cleared first, so that no press reaches an object being torn down. The registry is used here
  // and must therefore still exist.
  registry_.onPress = nullptr;
  for (const auto& hotKey : registered_) registry_.unregisterHotKey(hotKey.id);
}

void HotKeys::registerHotKey(const ScriptValue& entries) {
  if (!entries.isList()) return;
  Diagnostics& diagnostics = diagnostics_;
  auto refuse = [&](std::string_view name, const std::string& reason) {
    if (diagnostics.enabled()) diagnostics.report("hot-key", fmt::format("hot key \"{}\" refused: {}", name, reason));
  };
  for (const auto& item : entries.list()) {
    if (!item.isRecord()) {
      refuse("?", "an entry of \"hotkeylist\" is not a record");
      continue;
    }
    const ScriptRecord entry = lowercaseKeyDictionary(item.record());
    const auto name = textualFormOf(entry, "name");
    if (!name) {
      refuse("?", "the entry has no \"name\"");
      continue;
    }
    if (const ScriptValue* enable = findKey(entry, "enable"); enable && readInteger(*enable) == 0) {
      removeHotKey(ScriptValue(ScriptList{ScriptValue(*name)}));
      continue;
    }
    if (const auto unavailable = registry_.unavailableReason()) {
      refuse(*name, *unavailable);
      continue;
    }
    int64_t keyCode = -1;
    if (const ScriptValue* code = findKey(entry, "keycode")) keyCode = readInteger(*code).value_or(-1);
    if (findKey(entry, "keychar")) keyCode = NSStringToKeyCode(textualFormOf(entry, "keychar").value_or(""));
    const ScriptValue* names = findKey(entry, "modifierkeylist");
    const uint32_t mask = names && names->isList() ? modifierMask(names->list()) : 0;
    if (keyCode < 0 || keyCode >= kNoKeyCode) {
      if (findKey(entry, "keychar"))
        refuse(*name, fmt::format("\"{}\" is neither a key name nor a character of the keyboard layout",
                                  textualFormOf(entry, "keychar").value_or("")));
      else
        refuse(*name, "it needs a \"keychar\" or a \"keycode\"");
      continue;
    }
    if (mask == 0) {
      const std::string unknown = unknownModifierNames(names);
      refuse(*name, unknown.empty() ? "it needs a \"modifierkeylist\" with at least one modifier"
                                    : "no modifier among " + unknown);
      continue;
    }
    const uint32_t id = nextId_++;
    if (registry_.registerHotKey(id, *name, uint16_t(keyCode), mask))
      registered_.push_back({*name, uint16_t(keyCode), mask, id});
    else
      refuse(*name, "the desktop did not grant the combination (another program may hold it)");
  }
}

void HotKeys::removeHotKey(const ScriptValue& names) {
  if (!names.isList()) return;
  for (const auto& name : names.list()) {
    if (!name.isText()) continue;
    // Names are compared exactly, case included; one that is not registered is passed over.
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [&](const RegisteredHotKey& r) { return r.name == name.text(); });
    if (it == registered_.end()) continue;
    registry_.unregisterHotKey(it->id);
    registered_.erase(it);
  }
}

void HotKeys::hitHotKey(uint32_t id) {
  auto it = std::find_if(registered_.begin(), registered_.end(), [&](const RegisteredHotKey& r) { return r.id == id; });
  // The hot key may be gone by now, removed by an earlier handler of the same press.
  if (it == registered_.end()) return;
  // A copy, because the handler may change registered_ while it runs and leave a reference into it
  // dangling.
  const std::string name = it->name;
  doHotKeyWithName(name);
}

size_t HotKeys::pressHotKey(uint16_t keyCode, uint32_t modifiers) {
  // Ids first: a handler may change the registrations while they fire.
  std::vector<uint32_t> fired;
  for (const auto& hotKey : registered_)
    if (hotKey.keyCode == keyCode && hotKey.modifiers == modifiers) fired.push_back(hotKey.id);
  for (uint32_t id : fired) hitHotKey(id);
  // Counts the matches found before the handlers ran, including one that a handler then removed.
  return fired.size();
}

void HotKeys::doHotKeyWithName(const std::string& name) { calls_.callScriptHandler("doHotKey" + name, {}); }

void HotKeys::buildLayoutMaps() {
  if (layoutMapsBuilt_) return;
  layoutMapsBuilt_ = true;
  layout_ = registry_.currentKeyboardLayout();
  const platform::KeyboardLayout* layout = layout_.get();
  if (!layout) return;
  // A character the main keyboard types is its key's, whatever the keypad types: the keypad's
  // "1" is End while Num Lock is off. Otherwise a later key code that types the same character
  // wins.
  std::map<std::string, uint16_t, std::less<>> keypad;
  for (uint16_t keyCode = 0; keyCode <= 128; ++keyCode) {
    const unsigned evdev = platform::evdevCodeOfVirtualKey(keyCode);
    if (!evdev) continue;
    auto character = layout->characterOfKey(evdev);
    if (!character) continue;
    (layout->isKeypadKey(evdev) ? keypad : NSStringToKeyCodeDic_).insert_or_assign(*character, keyCode);
    keyCodeToNSStringDic_.emplace(keyCode, std::move(*character));
  }
  NSStringToKeyCodeDic_.merge(keypad);
}

uint16_t HotKeys::NSStringToKeyCode(std::string_view text) {
  buildLayoutMaps();
  const std::string name = lowercased(text);
  // The fixed names come before the layout: "-" is 27 here even if the layout types it with
  // another key.
  for (auto [keyName, keyCode] : kKeyNameToKeyCode)
    if (keyName == name) return keyCode;
  auto it = NSStringToKeyCodeDic_.find(text);
  // A capital letter names the key of its small letter; it adds no shift.
  if (it == NSStringToKeyCodeDic_.end()) it = NSStringToKeyCodeDic_.find(name);
  return it != NSStringToKeyCodeDic_.end() ? it->second : kNoKeyCode;
}

std::optional<platform::CharacterKeys> HotKeys::keysOfCharacter(char32_t character) {
  buildLayoutMaps();
  return layout_ ? layout_->keysOfCharacter(character) : std::nullopt;
}

std::optional<std::string> HotKeys::keyCodeToNSString(uint16_t keyCode) {
  buildLayoutMaps();
  // Only the layout's characters are searched, not the fixed names, so a key that types no
  // character gives nothing.
  auto it = keyCodeToNSStringDic_.find(keyCode);
  if (it == keyCodeToNSStringDic_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillet
