#pragma once
// X events that tell of the XEmbed system tray, for code that keeps Xlib's header out.

#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// Whether the event tells of a tray that started (its announcement on the root window) or ended
// (an icon handed back to the root window).
bool tellsOfTrayChange(const _XEvent& event, XWindow root);

}  // namespace quillet::platform::linux_desktop
