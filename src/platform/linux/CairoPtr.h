#pragma once
// Owning pointers for cairo's surfaces and drawing contexts.

#include <cairo.h>

#include <memory>

namespace quillet::platform::linux_desktop {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

}  // namespace quillet::platform::linux_desktop
