#include "platform/linux/StatusItemArea.h"

#include <X11/Xlib.h>

#include <optional>

namespace quillet::platform::linux_desktop {

namespace {

std::optional<Rect> panelStripAt(X11Connection& x, Point rootPoint) {
  Display* display = x.display();
  XWindowAttributes screen{}, panel{};
  bool found = false;
  // The window may go between the questions: its errors are the answer "no panel".
  x.withErrorsTrapped([&] {
    Window child = 0;
    int atX = 0, atY = 0;
    found = XTranslateCoordinates(display, x.root(), x.root(), int(rootPoint.x), int(rootPoint.y), &atX, &atY,
                                  &child) &&
            child && XGetWindowAttributes(display, x.root(), &screen) && XGetWindowAttributes(display, child, &panel);
  });
  if (!found) return std::nullopt;
  // A window over most of the screen both ways (a desktop's background) is no panel.
  if (panel.width >= panel.height && panel.height < screen.height / 2)
    return Rect{rootPoint.x, double(panel.y), 1, double(panel.height)};
  if (panel.width < panel.height && panel.width < screen.width / 2)
    return Rect{double(panel.x), rootPoint.y, double(panel.width), 1};
  return std::nullopt;
}

}  // namespace

Rect statusItemArea(X11Connection* x, Point pointer, Point given) {
  if (x && x->alive())
    for (Point at : {pointer, given})
      if (auto strip = panelStripAt(*x, at)) return *strip;
  return Rect{given.x, given.y, 1, 1};
}

}  // namespace quillet::platform::linux_desktop
