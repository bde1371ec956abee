/*
 * Opens URLs, files and applications through GIO, activates windows through X, and asks file
 * managers over the session bus to select a file or search. The bus requests go through
 * callOrElse, which returns at once and runs a fallback from the main loop if the bus cannot be
 * reached or the call fails. That is why selectFile and showSearchResults return no result.
 */
#include "platform/linux/LinuxLauncher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/GlibPtr.h"
#include "platform/linux/X11ApplicationWindow.h"

namespace quillet::platform::linux_desktop {

namespace {

// A service that accepts a call but does not answer within 5 seconds counts as failed, and the
// fallback runs then.
constexpr int kLaunchCallTimeoutMs = 5000;

std::string fileURI(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GlibPtr<gchar> uri(g_file_get_uri(file.get()));
  return uri.get();
}

// A call to a bus name that may not be there; failed runs on the main loop when it fails. The
// session bus is reached asynchronously too: nothing here waits.
void callOrElse(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
                std::function<void()> failed) {
  // What both asynchronous steps need after callOrElse has returned. The strings are copies, and
  // the pending callback owns the object.
  struct Call {
    std::string name, path, interface, method;
    GVariant* parameters;
    std::function<void()> failed;
  };
  // A new GVariant has a floating reference, which the first user would consume. Sinking it keeps
  // the parameters alive until a callback drops them, once on either path.
  auto* call = new Call{name, path, interface, method, g_variant_ref_sink(parameters), std::move(failed)};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
        GErrorPtr error(raw);
        if (!bus) {
          g_variant_unref(call->parameters);
          return call->failed();
        }
        // Ownership moves on to the reply callback; without the release the object would be freed
        // on leaving this one, with the call still pending.
        Call* pending = call.release();
        g_dbus_connection_call(
            bus.get(), pending->name.c_str(), pending->path.c_str(), pending->interface.c_str(),
            pending->method.c_str(), pending->parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kLaunchCallTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Call> call(static_cast<Call*>(data));
              g_variant_unref(call->parameters);
              GError* raw = nullptr;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
              GErrorPtr error(raw);
              // Any reply means success, even one without values, so only its absence leads to the
              // fallback.
              if (reply) return g_variant_unref(reply);
              call->failed();
            },
            pending);
      },
      call);
}

}  // namespace

bool LinuxLauncher::openURL(const std::string& url) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return true;
  GErrorPtr error(raw);
  log_.write(fmt::format("Cannot open {}: {}", url, error->message));
  return false;
}

bool LinuxLauncher::openFile(const std::string& path) { return openURL(fileURI(path)); }

void LinuxLauncher::selectFile(const std::string& path) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", fileURI(path).c_str());
  // Computed now and captured by value, since the fallback may run long after path is gone. For
  // /tmp/a.txt it opens /tmp.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  callOrElse("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
             "ShowItems", g_variant_new("(ass)", &uris, ""),
             [this, folder] { openURL(fileURI(folder.empty() ? "/" : folder)); });
}

void LinuxLauncher::activateApplication(int64_t processIdentifier) {
  // The request is addressed to the window manager, so without one there is nobody to act on it.
  if (!x_ || !x_->alive() || !windowManagerRuns(*x_)) return;
  if (const auto window = windowOfProcess(*x_, processIdentifier)) requestActivation(*x_, *window);
}

void LinuxLauncher::launchApplication(const std::string& name) {
  // The name is tried as an entry id first: editor looks up editor.desktop. Only when there is
  // none are the installed applications searched for one displayed under exactly that name.
  GObjectPtr<GDesktopAppInfo> entry(g_desktop_app_info_new((name + ".desktop").c_str()));
  if (!entry) {
    GList* all = g_app_info_get_all();
    for (GList* item = all; item && !entry; item = item->next) {
      GAppInfo* info = G_APP_INFO(item->data);
      // The extra reference keeps the match alive when the list and its own references are freed
      // below.
      if (G_IS_DESKTOP_APP_INFO(info) && name == g_app_info_get_name(info))
        entry.reset(G_DESKTOP_APP_INFO(g_object_ref(info)));
    }
    g_list_free_full(all, g_object_unref);
  }
  if (!entry) return log_.write(fmt::format("No application named {}", name));
  GError* raw = nullptr;
  if (!g_app_info_launch(G_APP_INFO(entry.get()), nullptr, nullptr, &raw)) {
    GErrorPtr error(raw);
    log_.write(fmt::format("Cannot launch {}: {}", name, error->message));
  }
}

void LinuxLauncher::showSearchResults(const std::string& query) {
  // The file manager's own "search" action, the one the desktop shell's search results open.
  GVariantBuilder arguments;
  // The action takes its parameters as an array of variants, here holding just the query string;
  // the platform data stays an empty dictionary.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", g_variant_new_string(query.c_str()));
  GVariantBuilder platformData;
  g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
  callOrElse("org.gnome.Nautilus", "/org/gnome/Nautilus", "org.gtk.Actions", "Activate",
             g_variant_new("(sava{sv})", "search", &arguments, &platformData),
             [this] { log_.write("No file manager to search with"); });
}

}  // namespace quillet::platform::linux_desktop
