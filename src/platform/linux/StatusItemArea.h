#pragma once
// Where on screen a status item is, for the menus the runtime shows for it. Panels tell only a
// point (where the user clicked, or a corner of the item); menus go beside the panel there, the
// way the panel's own menus do, not over it.

#include "platform/Geometry.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// The strip across the panel under the pointer, which has just clicked the item, or else at the
// point the panel gave (some, as mate-panel, give points of their own widgets rather than of the
// screen): the panel's height at the point's x for a panel along the top or bottom, its width at
// the point's y for one at a side. The point the panel gave alone when neither is on a panel.
// Points are of the X root window.
Rect statusItemArea(X11Connection* x, Point pointer, Point given);

}  // namespace quillet::platform::linux_desktop
