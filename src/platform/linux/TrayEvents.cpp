/*
 * Matches two kinds of event: a client message on the root window, and a window reparented to it.
 */
#include "platform/linux/TrayEvents.h"

#include <X11/Xlib.h>

namespace quillet::platform::linux_desktop {

bool tellsOfTrayChange(const XEvent& event, XWindow root) {
  return (event.type == ClientMessage && event.xclient.window == root) ||
         (event.type == ReparentNotify && event.xreparent.parent == root);
}

}  // namespace quillet::platform::linux_desktop
