/*
 * Turns each request for synthesized input into one record appended to a single list, so the order
 * between keys, pointer and buttons is kept as well as the order within each. Nothing reaches a
 * real device. A key pressed and let go leaves two records, KeyDown then KeyUp, with the same key
 * code.
 */
#pragma once
// Made-up keys and mouse, kept in the order posted for the driver to read.

#include <cstdint>
#include <vector>

#include "platform/InputSynthesis.h"

namespace quillet::platform::headless {

struct SynthesizedEvent {
  enum Kind { Focus, KeyDown, KeyUp, Character, PointerMove, ButtonDown, ButtonUp } kind = Focus;
  int64_t processIdentifier = 0;              // focus
  uint16_t keyCode = 0;                       // keys
  char32_t character = 0;                     // a character no key types
  Point at;                                   // the pointer and buttons
  MouseButton button = MouseButton::Left;     // buttons
  int64_t clickCount = 0;                     // button down
  uint64_t modifierFlags = 0;                 // button down
  // Compares every field, also those the kind does not use; these stay at their defaults, so an
  // expected event should leave them unset.
  friend bool operator==(const SynthesizedEvent&, const SynthesizedEvent&) = default;
};

class HeadlessInputSynthesis final : public InputSynthesis {
public:
  void focusApplication(int64_t processIdentifier) override {
    // The kind is left at its default, Focus; changing that default would change what is recorded
    // here.
    SynthesizedEvent e;
    e.processIdentifier = processIdentifier;
    posted_.push_back(e);
  }
  void postKey(uint16_t keyCode, bool down) override {
    SynthesizedEvent e;
    e.kind = down ? SynthesizedEvent::KeyDown : SynthesizedEvent::KeyUp;
    e.keyCode = keyCode;
    posted_.push_back(e);
  }
  // Nobody holds a key here.
  void beginTyping() override {}
  // Typing leaves no mark of where it began or ended in the list.
  void endTyping() override {}
  bool typeUnmappedCharacter(char32_t character) override {
    SynthesizedEvent e;
    e.kind = SynthesizedEvent::Character;
    e.character = character;
    posted_.push_back(e);
    // Every character is accepted, so the caller never sees a refusal here.
    return true;
  }
  void movePointer(Point at) override {
    SynthesizedEvent e;
    e.kind = SynthesizedEvent::PointerMove;
    e.at = at;
    posted_.push_back(e);
  }
  void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) override {
    SynthesizedEvent e;
    e.kind = SynthesizedEvent::ButtonDown;
    e.at = at;
    e.button = button;
    e.clickCount = clickCount;
    e.modifierFlags = modifierFlags;
    posted_.push_back(e);
  }
  void releaseButton(MouseButton button, Point at) override {
    SynthesizedEvent e;
    // A release carries no click count or modifiers: both stay 0, whatever the press had.
    e.kind = SynthesizedEvent::ButtonUp;
    e.at = at;
    e.button = button;
    posted_.push_back(e);
  }

  const std::vector<SynthesizedEvent>& posted() const { return posted_; }

private:
  std::vector<SynthesizedEvent> posted_;
};

}  // namespace quillet::platform::headless
