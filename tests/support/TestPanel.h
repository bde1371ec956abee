#pragma once
// A panel for tests: the StatusNotifierWatcher and its host on a bus connection of their own,
// reading an item's properties and menu and calling it as a real panel does. Calls are
// asynchronous and wait by running the main loop, since the item may answer on that same loop.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "support/MainLoopWait.h"

namespace quillet::testing {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kWatcherIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

struct CallResult {
  bool done = false;
  VariantPtr reply;
  std::string error;
};

// A panel: the StatusNotifierWatcher and its host on a connection of their own. Calls to the
// item are asynchronous, since the item answers on this same main loop.
class TestPanel {
public:
  explicit TestPanel(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&TestPanel::onRegister, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_connection_signal_subscribe(connection_, nullptr, kMenuInterface, "LayoutUpdated", kMenuPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &TestPanel::onLayoutUpdated, this, nullptr);
    g_dbus_connection_signal_subscribe(connection_, nullptr, kItemInterface, "NewIcon", kItemPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &TestPanel::onNewIcon, this, nullptr);
    // The bus daemon answers this, not our main loop, so waiting here is safe.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
  }
  ~TestPanel() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool connected() const { return connection_ != nullptr; }
  const std::vector<std::string>& registrations() const { return registrations_; }
  const std::vector<uint32_t>& layoutRevisions() const { return layoutRevisions_; }
  int newIcons() const { return newIcons_; }

  std::shared_ptr<CallResult> call(const std::string& service, const char* path, const char* interface,
                                   const char* method, GVariant* parameters) {
    auto result = std::make_shared<CallResult>();
    g_dbus_connection_call(connection_, service.c_str(), path, interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &TestPanel::onCallDone,
                           new std::shared_ptr<CallResult>(result));
    quillet::testing::iterateMainLoopUntil([&] { return result->done; });
    return result;
  }
  VariantPtr property(const std::string& service, const char* name) {
    auto result = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kItemInterface, name));
    if (!result->reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(result->reply.get(), "(v)", &boxed);
    return VariantPtr(boxed);
  }
  bool itemCall(const std::string& service, const char* method) {
    return call(service, kItemPath, kItemInterface, method, g_variant_new("(ii)", 10, 10))->reply != nullptr;
  }
  bool menuEvent(const std::string& service, int32_t id, const char* event) {
    return call(service, kMenuPath, kMenuInterface, "Event",
                g_variant_new("(isvu)", id, event, g_variant_new_string(""), 0u))
               ->reply != nullptr;
  }

private:
  static void onRegister(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<TestPanel*>(self)->registrations_.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void onLayoutUpdated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self) {
    guint32 revision = 0;
    gint32 parent = 0;
    g_variant_get(parameters, "(ui)", &revision, &parent);
    static_cast<TestPanel*>(self)->layoutRevisions_.push_back(revision);
  }
  static void onNewIcon(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self) {
    ++static_cast<TestPanel*>(self)->newIcons_;
  }
  static void onCallDone(GObject* source, GAsyncResult* asyncResult, gpointer data) {
    std::unique_ptr<std::shared_ptr<CallResult>> result(static_cast<std::shared_ptr<CallResult>*>(data));
    GError* error = nullptr;
    (*result)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), asyncResult, &error));
    if (error) {
      (*result)->error = error->message;
      g_error_free(error);
    }
    (*result)->done = true;
  }

  GDBusConnection* connection_ = nullptr;
  std::vector<std::string> registrations_;
  std::vector<uint32_t> layoutRevisions_;
  int newIcons_ = 0;
};

}  // namespace quillet::testing
