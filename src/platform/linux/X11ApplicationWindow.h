#pragma once
// The top-level window of a process and the window manager's activation of it.

#include <cstdint>
#include <optional>

#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// The first window of the process among the window manager's client list or, with no window
// manager, among the root window's children (toolkits name their process in _NET_WM_PID).
std::optional<XWindow> windowOfProcess(X11Connection& x, int64_t processIdentifier);
// Asks the window manager to activate the window, as a pager does for the user.
void requestActivation(X11Connection& x, XWindow window);
// Whether a window manager that follows EWMH runs (_NET_SUPPORTING_WM_CHECK on the root).
bool windowManagerRuns(X11Connection& x);

}  // namespace quillet::platform::linux_desktop
