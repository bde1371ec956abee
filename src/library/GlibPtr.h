#pragma once
// Owning pointers for GLib's handles: objects, errors and g_malloc'ed memory.

#include <glib-object.h>

#include <memory>

namespace quillet {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
template <class T>
using GlibPtr = std::unique_ptr<T, GFree>;

}  // namespace quillet
