#include "accessibility/InputSynthesizer.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "commands/Command.h"
#include "core/AppRecords.h"
#include "events/HotKeys.h"
#include "platform/Screens.h"

namespace quillet {
namespace {

using platform::ModifierFlag::kCommand, platform::ModifierFlag::kControl, platform::ModifierFlag::kOption,
    platform::ModifierFlag::kShift;

struct ModifierKey {
  std::string_view name;
  uint64_t flag;
  uint16_t keyCode;
};
// In the order keys for the script are held: command, shift, control, option.
constexpr ModifierKey kModifierKeys[] = {
    {"command", kCommand, 55}, {"shift", kShift, 56}, {"control", kControl, 59}, {"option", kOption, 58}};

}  // namespace

platform::MouseButton mouseButtonNamed(std::string_view name) {
  if (name == "right") return platform::MouseButton::Right;
  if (name == "middle") return platform::MouseButton::Middle;
  return platform::MouseButton::Left;
}

uint64_t modifierFlagsInText(std::string_view text) {
  uint64_t flags = 0;
  for (const auto& m : kModifierKeys)
    if (text.find(m.name) != std::string_view::npos) flags |= m.flag;
  return flags;
}

namespace {

// The one character a text holds; nothing for any other text.
std::optional<char32_t> onlyCharacter(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::nullopt;
  if (g_utf8_strlen(text.data(), gssize(text.size())) != 1) return std::nullopt;
  return g_utf8_get_char(text.data());
}

// Keys posted while the user's own modifier keys are up (see InputSynthesis::beginTyping).
class TypingScope {
public:
  explicit TypingScope(platform::InputSynthesis& synthesis) : synthesis_(synthesis) { synthesis_.beginTyping(); }
  ~TypingScope() { synthesis_.endTyping(); }
  TypingScope(const TypingScope&) = delete;
  TypingScope& operator=(const TypingScope&) = delete;

private:
  platform::InputSynthesis& synthesis_;
};

}  // namespace

void InputSynthesizer::postKeyEvent(const ScriptRecord& given) {
  if (!synthesis_) return;
  const ScriptRecord record = lowercaseKeyDictionary(given);
  if (const ScriptValue* app = findKey(record, "app")) {
    const std::string name = args::text(ScriptList{*app}, 0);
    if (!name.empty()) {
      const auto running = appRecords_.runningApplicationsWithNameOrBundleIdentifier(name);
      // Keys for a process that shows no window reach nobody.
      if (running.empty() || running.front().processIdentifier == 0) return;
      synthesis_->focusApplication(running.front().processIdentifier);
    }
  }
  uint64_t held = 0;
  if (const ScriptValue* list = findKey(record, "modifierkeylist"); list && list->isList())
    for (const auto& item : list->list())
      for (const auto& m : kModifierKeys)
        if (item.isText() && item.text() == m.name) held |= m.flag;

  // The key: a key code; a key name ("return", "f12"); or one character, typed as the current
  // layout types it, with the Shift or AltGr its level needs.
  uint16_t keyCode = kNoKeyCode;
  std::vector<uint16_t> levelKeys;
  std::optional<char32_t> unmapped;
  if (const ScriptValue* code = findKey(record, "keycode"))
    if (auto n = readInteger(*code)) keyCode = uint16_t(*n);
  if (const ScriptValue* keychar = findKey(record, "keychar")) {
    const std::string text = args::text(ScriptList{*keychar}, 0);
    keyCode = kNoKeyCode;
    if (const auto character = onlyCharacter(text)) {
      if (const auto keys = hotKeys_.keysOfCharacter(*character)) {
        keyCode = keys->key;
        levelKeys = keys->held;
      } else {
        unmapped = character;
      }
    } else {
      keyCode = hotKeys_.NSStringToKeyCode(text);
    }
  }
  // The script's modifiers hold the level's Shift already when it asked for Shift.
  std::erase_if(levelKeys, [&](uint16_t key) {
    return std::ranges::any_of(kModifierKeys, [&](const ModifierKey& m) { return (held & m.flag) && m.keyCode == key; });
  });

  TypingScope typing(*synthesis_);
  for (const auto& m : kModifierKeys)
    if (held & m.flag) synthesis_->postKey(m.keyCode, true);
  for (uint16_t key : levelKeys) synthesis_->postKey(key, true);
  if (keyCode != kNoKeyCode) {
    synthesis_->postKey(keyCode, true);
    synthesis_->postKey(keyCode, false);
  }
  if (unmapped) synthesis_->typeUnmappedCharacter(*unmapped);
  for (auto key = levelKeys.rbegin(); key != levelKeys.rend(); ++key) synthesis_->postKey(*key, false);
  for (const auto& m : kModifierKeys)
    if (held & m.flag) synthesis_->postKey(m.keyCode, false);
}

void InputSynthesizer::moveMouse(platform::Point at) {
  if (synthesis_) synthesis_->movePointer(at);
}

void InputSynthesizer::mouseClick(platform::MouseButton button, platform::Point at, int64_t clickCount,
                                  uint64_t modifierFlags, double pressSeconds) {
  if (!synthesis_) return;
  synthesis_->pressButton(button, at, clickCount, modifierFlags);
  if (std::isfinite(pressSeconds) && pressSeconds > 0)
    g_usleep(pressSeconds * 1e6 < double(std::numeric_limits<gulong>::max()) ? gulong(pressSeconds * 1e6)
                                                                             : std::numeric_limits<gulong>::max());
  synthesis_->releaseButton(button, at);
}

void InputSynthesizer::postModifierKeys(uint64_t modifierFlags, bool down) {
  if (!synthesis_) return;
  for (uint64_t flag : {kCommand, kShift, kOption, kControl})
    for (const auto& m : kModifierKeys)
      if (m.flag == flag && (modifierFlags & flag)) synthesis_->postKey(m.keyCode, down);
}

}  // namespace quillet
