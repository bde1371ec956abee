#pragma once

namespace quillet::platform {

// Global desktop coordinates, origin at the top-left of the main screen, y growing downward.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quillet::platform
