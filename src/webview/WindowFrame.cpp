#include "webview/WindowFrame.h"

#include <cmath>

namespace quillet {
namespace {

// The arithmetic below keeps y as the distance of the window's bottom edge from the bottom of
// the main screen, the way the placement rules were first written; the result is turned into
// top-left coordinates at the end.
struct Placement {
  double x, bottom, width, height;
};

double leftEdge(const EdgePlacement& edge, double fallback, const Placement& p, const FrameInputs& in) {
  if (auto n = std::get_if<int32_t>(&edge)) return *n;
  if (std::holds_alternative<LeftEdgeAtMouse>(edge)) return in.mouse.x;
  if (std::holds_alternative<EdgeAtMouse>(edge)) return std::max(0.0, in.mouse.x - p.width / 2);
  return fallback;
}

double bottomEdge(const EdgePlacement& edge, double fallback, const Placement& p, const FrameInputs& in) {
  if (auto n = std::get_if<int32_t>(&edge)) return in.screenHeight - p.height - *n;
  if (std::holds_alternative<EdgeAtMouse>(edge)) return std::max(0.0, in.screenHeight - p.height - in.mouse.y);
  return fallback;
}

}  // namespace

platform::Rect placeWindow(const FrameKeys& initial, const FrameKeys& change, bool placeNew, const FrameInputs& in) {
  const double S = in.screenHeight;
  Placement p{in.current.x, S - (in.current.y + in.current.height), in.current.width, in.current.height};
  if (placeNew) {
    const double dx = std::max(0.0, std::trunc(in.mouse.x - 320));
    const double dy = std::trunc(S - 480);
    p.width = initial.width.value_or(640);
    p.height = initial.height ? *initial.height + in.titleBarHeight : 480;
    p.x = initial.x ? leftEdge(*initial.x, dx, p, in) : dx;
    p.bottom = initial.y ? bottomEdge(*initial.y, dy, p, in) : dy;
  }
  if (change.width) p.width = *change.width;
  if (change.height) p.height = *change.height + in.titleBarHeight;
  if (change.x) p.x = leftEdge(*change.x, p.x, p, in);
  if (change.y) p.bottom = bottomEdge(*change.y, p.bottom, p, in);
  return {p.x, S - (p.bottom + p.height), p.width, p.height};
}

}  // namespace quillet
