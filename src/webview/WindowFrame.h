#pragma once
// Where a window goes: the frame a window record asks for, from the screen, the mouse and the
// window's present frame.

#include "platform/Geometry.h"
#include "webview/WindowRecord.h"

namespace quillet {

struct FrameInputs {
  double screenHeight = 0;  // of the main screen
  platform::Point mouse;
  double titleBarHeight = 0;
  platform::Rect current;
};

// The frame after the record's keys, in the runtime's top-left coordinates. A new window that no
// saved frame placed (placeNew) first gets its initial frame: 640 x 480, or "initialwidth" wide
// and "initialheight" high plus the title bar, its top edge at the top of the main screen and
// its left edge 320 left of the mouse but not off the left of the screen, unless "initialx" or
// "initialy" say otherwise. Then "width", "height", "x" and "y" change any window. Numbers for x
// and y are the distances of the left and top edges from the main screen's top-left corner.
platform::Rect placeWindow(const FrameKeys& initial, const FrameKeys& change, bool placeNew, const FrameInputs& in);

}  // namespace quillet
