#include "accessibility/InputSynthesizer.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/AppRecords.h"
#include "core/Command.h"
#include "core/KeyNames.h"
#include "library/GlibPtr.h"
#include "library/loop/ScriptInterrupt.h"
#include "platform/InputState.h"

namespace quillet {
namespace {

namespace flag = platform::ModifierFlag;

// The order a key event's modifiers are held in.
constexpr uint64_t kKeyEventHoldOrder[] = {flag::kCommand, flag::kShift, flag::kControl, flag::kOption};

// The modifiers that made-up input holds.
bool isHeldKey(const platform::ModifierKey& m) { return m.keyCode != platform::kNoModifierKeyCode; }
constexpr uint16_t kReturnKeyCode = 36;

}  // namespace

platform::MouseButton mouseButtonNamed(std::string_view name) {
  if (name == "right") return platform::MouseButton::Right;
  if (name == "middle") return platform::MouseButton::Middle;
  return platform::MouseButton::Left;
}

uint64_t modifierFlagsInText(std::string_view text) {
  uint64_t flags = 0;
  for (const auto& m : platform::kModifierKeys)
    if (isHeldKey(m) && text.find(m.name) != std::string_view::npos) flags |= m.flag;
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

bool InputSynthesizer::focusNamedApplication(const ScriptRecord& record) {
  const ScriptValue* app = findKey(record, "app");
  if (!app) return true;
  const std::string name = args::text(ScriptList{*app}, 0);
  if (name.empty()) return true;
  const auto running = appRecords_.runningApplicationsWithNameOrBundleIdentifier(name);
  // Keys for a process that shows no window reach nobody.
  if (running.empty() || running.front().processIdentifier == 0) return false;
  synthesis_->focusApplication(running.front().processIdentifier);
  return true;
}

InputSynthesizer::CharacterKeys InputSynthesizer::keysOfCharacter(char32_t character) {
  if (const auto keys = keyNames_.keysOfCharacter(character)) return {keys->key, keys->held, std::nullopt};
  return {kNoKeyCode, {}, character};
}

void InputSynthesizer::typeCharacter(const CharacterKeys& keys) {
  for (uint16_t key : keys.levelKeys) synthesis_->postKey(key, true);
  if (keys.keyCode != kNoKeyCode) {
    synthesis_->postKey(keys.keyCode, true);
    synthesis_->postKey(keys.keyCode, false);
  }
  if (keys.unmapped) synthesis_->typeUnmappedCharacter(*keys.unmapped);
  for (auto key = keys.levelKeys.rbegin(); key != keys.levelKeys.rend(); ++key) synthesis_->postKey(*key, false);
}

void InputSynthesizer::postKeyEvent(const ScriptRecord& given) {
  if (!synthesis_) return;
  const ScriptRecord record = lowercaseKeyDictionary(given);
  if (!focusNamedApplication(record)) return;
  uint64_t held = 0;
  if (const ScriptValue* list = findKey(record, "modifierkeylist"); list && list->isList())
    for (const auto& item : list->list())
      for (const auto& m : platform::kModifierKeys)
        if (isHeldKey(m) && item.isText() && item.text() == m.name) held |= m.flag;

  // The key: a key code; a key name ("return", "f12"); or one character, typed as the current
  // layout types it, with the Shift or AltGr its level needs.
  CharacterKeys keys{kNoKeyCode, {}, std::nullopt};
  if (const ScriptValue* code = findKey(record, "keycode"))
    if (auto n = readInteger(*code)) keys.keyCode = uint16_t(*n);
  if (const ScriptValue* keychar = findKey(record, "keychar")) {
    const std::string text = args::text(ScriptList{*keychar}, 0);
    if (const auto character = onlyCharacter(text))
      keys = keysOfCharacter(*character);
    else
      keys = {keyNames_.NSStringToKeyCode(text), {}, std::nullopt};
  }
  // The script's modifiers hold the level's Shift already when it asked for Shift.
  const std::vector<uint16_t> heldKeys = platform::modifierKeyCodes(held, kKeyEventHoldOrder);
  std::erase_if(keys.levelKeys, [&](uint16_t key) { return std::ranges::find(heldKeys, key) != heldKeys.end(); });

  TypingScope typing(*synthesis_);
  for (uint16_t key : heldKeys) synthesis_->postKey(key, true);
  typeCharacter(keys);
  for (uint16_t key : heldKeys) synthesis_->postKey(key, false);
}

void InputSynthesizer::typeText(std::string_view text, const ScriptRecord& target) {
  if (!synthesis_ || !focusNamedApplication(target)) return;
  GlibPtr<gchar> valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  TypingScope typing(*synthesis_);
  // A long text is cut short when a quit or the time limit is due.
  for (const gchar* at = valid.get(); *at && scriptInterrupt::stopDue() == scriptInterrupt::Stop::None;
       at = g_utf8_next_char(at)) {
    const char32_t character = g_utf8_get_char(at);
    // A line break is the Return key, however it is written ("\r\n" is one).
    if (character == '\r' && at[1] == '\n') continue;
    typeCharacter(character == '\n' || character == '\r' ? CharacterKeys{kReturnKeyCode, {}, std::nullopt}
                                                         : keysOfCharacter(character));
  }
}

void InputSynthesizer::moveMouse(platform::Point at) {
  if (synthesis_) synthesis_->movePointer(at);
}

void InputSynthesizer::mouseClick(platform::MouseButton button, platform::Point at, int64_t clickCount,
                                  uint64_t modifierFlags, double pressSeconds) {
  if (!synthesis_) return;
  synthesis_->pressButton(button, at, clickCount, modifierFlags);
  // The button is let go early when a stop is due.
  if (std::isfinite(pressSeconds) && pressSeconds > 0) scriptInterrupt::waitUnlessStopped(pressSeconds);
  synthesis_->releaseButton(button, at);
}

void InputSynthesizer::postModifierKeys(uint64_t modifierFlags, bool down) {
  if (!synthesis_) return;
  for (uint16_t key : platform::modifierKeyCodes(modifierFlags, platform::kModifierHoldOrder))
    synthesis_->postKey(key, down);
}

}  // namespace quillet
