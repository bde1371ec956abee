/*
 * Finds a window by comparing the process number it carries, and asks the window manager to
 * activate a window by a message to the root. The search trusts the manager's client list when
 * there is one and walks the root's children otherwise.
 */
#include "platform/linux/X11ApplicationWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace quillet::platform::linux_desktop {
namespace {

// A window without the property matches no process.
bool ofProcess(X11Connection& x, XWindow window, int64_t processIdentifier) {
  const auto pids = x.property32(window, "_NET_WM_PID", XA_CARDINAL);
  return !pids.empty() && int64_t(pids.front()) == processIdentifier;
}

}  // namespace

std::optional<XWindow> windowOfProcess(X11Connection& x, int64_t processIdentifier) {
  if (!x.alive() || processIdentifier <= 0) return std::nullopt;
  for (unsigned long window : x.property32(x.root(), "_NET_CLIENT_LIST", XA_WINDOW))
    if (ofProcess(x, window, processIdentifier)) return window;
  // With a manager running, its list is the final answer, so a window absent from it is not looked
  // for elsewhere.
  if (windowManagerRuns(x)) return std::nullopt;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<XWindow> windows;
  x.withErrorsTrapped([&] {
    if (XQueryTree(x.display(), x.root(), &root, &parent, &children, &count) && children)
      windows.assign(children, children + count);
  });
  // The children were copied into the vector, so Xlib's array can be released before the property
  // reads.
  if (children) XFree(children);
  for (XWindow window : windows)
    if (ofProcess(x, window, processIdentifier)) return window;
  return std::nullopt;
}

// Only a request: the manager decides, and the window may not be active on return.
void requestActivation(X11Connection& x, XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // asked for by the user (a pager's request)
  event.xclient.data.l[1] = CurrentTime;
  // Sent to the root with the substructure masks, since that is where a window manager listens.
  // The flush pushes it out at once, as no reply is awaited.
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x.display());
}

bool windowManagerRuns(X11Connection& x) {
  return !x.property32(x.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

}  // namespace quillet::platform::linux_desktop
