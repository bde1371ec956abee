// The entry points of the quillet-image module.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "library/GlibPtr.h"
#include "model/image/ImageModule.h"

namespace quillet {

extern "C" __attribute__((visibility("default"))) GdkPixbuf* quillet_image_decode(const char* bytes, size_t size,
                                                                                   int* width, int* height) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* rawError = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes), size, &rawError);
  GErrorPtr writeError(rawError);
  rawError = nullptr;
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &rawError : nullptr) && ok;  // close always, report once
  GErrorPtr closeError(rawError);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) <= 0 || gdk_pixbuf_get_height(pixbuf) <= 0) return nullptr;
  *width = gdk_pixbuf_get_width(pixbuf);
  *height = gdk_pixbuf_get_height(pixbuf);
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

extern "C" __attribute__((visibility("default"))) bool quillet_image_encode_png(GdkPixbuf* pixels, std::string* png) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "png", &error, nullptr)) {
    GErrorPtr dropped(error);
    return false;
  }
  GlibPtr<gchar> owned(buffer);
  png->assign(buffer, size);
  return true;
}

}  // namespace quillet
