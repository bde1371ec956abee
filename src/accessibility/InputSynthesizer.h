#pragma once
// Keys and mouse for the script, as if the user typed and clicked: a key pressed with modifier
// keys held, system-wide or in a named application; the pointer moved; a button clicked at a
// point. The element layer's emulated clicks take the same road.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "library/ScriptValue.h"
#include "platform/InputSynthesis.h"

namespace quillet {

class AppRecords;
class KeyNames;

// "right" and "middle" name those buttons (compared exactly); anything else is the left one.
platform::MouseButton mouseButtonNamed(std::string_view name);
// The modifier flags of a text in which each of "command", "shift", "option" and "control"
// counts wherever it occurs (compared exactly).
uint64_t modifierFlagsInText(std::string_view text);

class InputSynthesizer {
public:
  // Without a synthesis nothing is ever posted.
  InputSynthesizer(platform::InputSynthesis* synthesis, AppRecords& appRecords, KeyNames& keyNames)
      : synthesis_(synthesis), appRecords_(appRecords), keyNames_(keyNames) {}

  // The record's keys are compared in lower case: "app" (a running application's name or bundle
  // identifier: its window gets the focus first; none running posts nothing), "modifierkeylist"
  // (names compared exactly: "command", "shift", "control", "option", held in that order),
  // "keycode", and "keychar" (in its place: a key name, or one character, typed as the current
  // layout types it, Shift and AltGr included; a character no key types gets a spare key). The
  // modifier keys the user holds are up while the keys are posted.
  void postKeyEvent(const ScriptRecord& record);
  // Types the text into the focused window, or the window of the application the record's "app"
  // names (as for postKeyEvent; keys already lower-cased), character by character as the layout types each: Shift and AltGr
  // included, a spare key for a character no key types, the Return key for a line break. Bytes
  // that are not UTF-8 are typed as U+FFFD. The modifier keys the user holds are up meanwhile.
  void typeText(std::string_view text, const ScriptRecord& target);
  void moveMouse(platform::Point at);
  // The button goes down at the point with the count and the modifiers, stays down for the
  // seconds given (the whole applet waits), and comes up there without them.
  void mouseClick(platform::MouseButton button, platform::Point at, int64_t clickCount, uint64_t modifierFlags,
                  double pressSeconds);
  // The modifier keys of the flags going down or up, in the order command, shift, option, control.
  void postModifierKeys(uint64_t modifierFlags, bool down);

private:
  // How one character is typed: its key (kNoKeyCode: none), the keys held for its level, or the
  // character itself when no key of the layout types it.
  struct CharacterKeys {
    uint16_t keyCode;
    std::vector<uint16_t> levelKeys;
    std::optional<char32_t> unmapped;
  };
  CharacterKeys keysOfCharacter(char32_t character);
  void typeCharacter(const CharacterKeys& keys);
  // The window of the application the record's "app" names gets the focus; false when that
  // application is not running (nothing is to be typed). Without "app": true, nothing changes.
  bool focusNamedApplication(const ScriptRecord& loweredRecord);

  platform::InputSynthesis* synthesis_;
  AppRecords& appRecords_;
  KeyNames& keyNames_;
};

}  // namespace quillet
