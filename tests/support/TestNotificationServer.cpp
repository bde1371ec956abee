/*
 * Answers a notification client through GDBus: the constructor exports the object and asks for the
 * bus name, and onMethodCall() handles the incoming calls. Notify and CloseNotification leave
 * their traces in the public notifications and closed lists, while invokeAction(), closeByUser()
 * and the answer to CloseNotification share emit() to send signals back. Incoming calls and the
 * change of owned_ are delivered by the main loop, so a test has to turn it before it looks at the
 * results.
 */
#include "support/TestNotificationServer.h"

namespace quillet::testing {

namespace {

// GDBus checks incoming calls against this description and rejects unknown methods and wrong
// argument types itself, so onMethodCall() can unpack parameters without checking them.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

}  // namespace

TestNotificationServer::TestNotificationServer(const std::string& address, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&TestNotificationServer::onMethodCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Asked for only after the object is registered, so a client that sees the name appear already
  // finds the object behind it. owned_ turns true later, from the main loop.
  ownership_ = g_bus_own_name_on_connection(
      connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestNotificationServer*>(self)->owned_ = true; },
      nullptr, this, nullptr);
}

TestNotificationServer::~TestNotificationServer() {
  if (!connection_) return;
  g_bus_unown_name(ownership_);
  g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// Broadcasts the signal and flushes, so that it does not wait in the connection's queue after this
// returns. A floating parameters value is consumed.
void TestNotificationServer::emit(const char* member, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", member, parameters, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void TestNotificationServer::invokeAction(uint32_t id, const std::string& key) {
  emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void TestNotificationServer::closeByUser(uint32_t id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }

void TestNotificationServer::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<TestNotificationServer*>(data);
  const std::string_view name(method);
  if (name == "GetCapabilities") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& c : self.capabilities_) g_variant_builder_add(&list, "s", c.c_str());
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  }
  if (name == "GetServerInformation")
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "quillet", "1", "1.2"));
  if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    self.closed.push_back(id);
    // The reply goes out before the signal, so the caller sees its call succeed first. Reason 3
    // stands for a close by this call, unlike the 2 of closeByUser().
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return self.emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
  }
  Notification n;
  const gchar *app, *icon, *summary, *body;
  guint32 replaces;
  GVariantIter *actions, *hints;
  gint32 timeout;
  // The & formats borrow from parameters, so the strings are copied into n; the two iterators are
  // owned and freed below. replaces, icon and timeout are unpacked because the format has to cover
  // the whole tuple, but they are not kept.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
  n.id = self.nextId_++;
  n.applicationName = app;
  n.summary = summary;
  n.body = body;
  const gchar* action;
  while (g_variant_iter_loop(actions, "&s", &action)) n.actions.emplace_back(action);
  const gchar* key;
  GVariant* value;
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
    // Without type annotations a byte 2 prints as 0x02, and strings keep their quotes.
    // g_variant_iter_loop releases value itself on the next round.
    gchar* printed = g_variant_print(value, FALSE);
    n.hints[key] = printed;
    g_free(printed);
  }
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  self.notifications.push_back(n);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
}

}  // namespace quillet::testing
