#pragma once
// Keys and mouse as if the user typed and clicked: the transitions enter the desktop's input as a
// keyboard's and a mouse's would, and reach whatever has the keyboard focus or lies under the
// pointer.

#include <cstdint>

#include "platform/Geometry.h"

namespace quillet::platform {

enum class MouseButton { Left, Right, Middle };

class InputSynthesis {
public:
  virtual ~InputSynthesis() = default;

  // Gives the keyboard focus to the process's window, so that the keys posted next reach it;
  // waits a moment for the window manager to do so. Nothing happens for a process without one.
  virtual void focusApplication(int64_t processIdentifier) = 0;
  // A key going down or up; key codes are the classic virtual key codes of scripts, found on the
  // keyboard by their position. A code no key has posts nothing.
  virtual void postKey(uint16_t keyCode, bool down) = 0;
  // Keys are about to be posted: a hot key that was just pressed lets go of the keyboard, and the
  // modifier keys the user holds go up, so that they add nothing to what is typed (the hot key's
  // own Control and Alt would otherwise turn "s" into Control+Alt+S). endTyping puts those keys
  // down again.
  virtual void beginTyping() = 0;
  virtual void endTyping() = 0;
  // A character that no key of the layout types, typed by a spare key that stands for it for a
  // moment. False when it cannot be typed.
  virtual bool typeUnmappedCharacter(char32_t character) = 0;
  virtual void movePointer(Point at) = 0;
  // The button goes down at the point with the modifier keys of the flags held (ModifierFlag
  // bits) for the press only. clickCount is the click the press makes: 2 is the second click of
  // a double click.
  virtual void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) = 0;
  // The button comes up at the point; a point away from the press's makes a drag.
  virtual void releaseButton(MouseButton button, Point at) = 0;
};

}  // namespace quillet::platform
