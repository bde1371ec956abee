#pragma once
// Where on screen a status item is, for the menus the runtime shows for it. Panels tell only a
// point (where the user clicked, or a corner of the item); menus go beside the panel there, the
// way the panel's own menus do, not over it.

#include "platform/Geometry.h"
#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// The strip across the panel at a point of the X root window: the panel's height at the point's
// x for a panel along the top or bottom, its width at the point's y for one at a side. The point
// alone when no panel-shaped window is there.
Rect statusItemArea(X11Connection* x, Point rootPoint);

}  // namespace quillet::platform::linux_desktop
