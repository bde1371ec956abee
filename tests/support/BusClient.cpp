/*
 * Opens its own connection to the bus at the given address and sends signals over it; post builds
 * on emit, which needs a connection that succeeded.
 */
#include "support/BusClient.h"

namespace quillet::testing {

BusClient::BusClient(const std::string& address) {
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // With this off, losing the bus does not end the test process.
  if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

BusClient::~BusClient() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

void BusClient::emit(const char* path, const char* interface, const char* member, GVariant* body) {
  // The null destination makes it a broadcast. Emitting only queues the message, hence the flush.
  g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, body, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void BusClient::post(const std::string& name, const std::string& object, GVariant* userInfo) {
  // The @a{sv} in the format takes a ready-made value of that type, so no userInfo becomes an
  // empty dictionary.
  if (!userInfo) userInfo = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  emit("/org/quillet/DistributedNotification", "org.quillet.DistributedNotification", "Posted",
       g_variant_new("(ss@a{sv})", name.c_str(), object.c_str(), userInfo));
}

}  // namespace quillet::testing
