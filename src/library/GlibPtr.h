#pragma once
// Owning pointers for GLib's handles: objects, errors, g_malloc'ed memory, variants, main loops
// and D-Bus introspection data. Cairo's are in platform/linux/CairoPtr.h, beside the only code that draws.

#include <gio/gio.h>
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
struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct GDBusInterfaceInfoUnref {
  void operator()(GDBusInterfaceInfo* info) const { g_dbus_interface_info_unref(info); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
template <class T>
using GlibPtr = std::unique_ptr<T, GFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;
using GDBusInterfaceInfoPtr = std::unique_ptr<GDBusInterfaceInfo, GDBusInterfaceInfoUnref>;

}  // namespace quillet
