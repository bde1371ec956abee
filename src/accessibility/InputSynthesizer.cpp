#include "accessibility/InputSynthesizer.h"

#include <cmath>

#include "commands/Command.h"
#include "core/AppRecords.h"
#include "core/ScriptInterrupt.h"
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

  uint16_t keyCode = kNoKeyCode;
  if (const ScriptValue* code = findKey(record, "keycode"))
    if (auto n = readInteger(*code)) keyCode = uint16_t(*n);
  if (const ScriptValue* character = findKey(record, "keychar"))
    keyCode = hotKeys_.NSStringToKeyCode(args::text(ScriptList{*character}, 0));

  for (const auto& m : kModifierKeys)
    if (held & m.flag) synthesis_->postKey(m.keyCode, true);
  if (keyCode != kNoKeyCode) {
    synthesis_->postKey(keyCode, true);
    synthesis_->postKey(keyCode, false);
  }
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
  // The button is let go early when a stop is due.
  if (std::isfinite(pressSeconds) && pressSeconds > 0) scriptInterrupt::waitUnlessStopped(pressSeconds);
  synthesis_->releaseButton(button, at);
}

void InputSynthesizer::postModifierKeys(uint64_t modifierFlags, bool down) {
  if (!synthesis_) return;
  for (uint64_t flag : {kCommand, kShift, kOption, kControl})
    for (const auto& m : kModifierKeys)
      if (m.flag == flag && (modifierFlags & flag)) synthesis_->postKey(m.keyCode, down);
}

}  // namespace quillet
