#include "platform/dbus/SessionBus.h"

#include <fmt/format.h>

namespace quillet::platform::linux_desktop {
namespace {

constexpr double kRetrySeconds = 1;

}  // namespace

SessionBus::SessionBus(SystemLog& log, std::function<void(GDBusConnection*)> connected, std::function<void()> lost)
    : log_(log), connected_(std::move(connected)), lost_(std::move(lost)), cancellable_(g_cancellable_new()) {
  connect();
}

SessionBus::~SessionBus() {
  // A cancelled connect still calls back; the callback sees the cancellation and leaves us alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (connection_) {
    g_signal_handler_disconnect(connection_, closedHandler_);
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

void SessionBus::connect() {
  GError* error = nullptr;
  // Read afresh each time: the environment names the bus, and it does not move when it restarts.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (!outageLogged_) log_.write(fmt::format("No session bus: {}", error->message));
    outageLogged_ = true;
    g_error_free(error);
    retryLater();
    return;
  }
  g_dbus_connection_new_for_address(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_, &SessionBus::onConnectFinished, this);
  g_free(address);
}

void SessionBus::retryLater() {
  retry_.start(kRetrySeconds, false, [this] { connect(); });
}

void SessionBus::onConnectFinished(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (!connection) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) {
      auto* bus = static_cast<SessionBus*>(self);
      if (!bus->outageLogged_) bus->log_.write(fmt::format("Cannot reach the session bus: {}", error->message));
      bus->outageLogged_ = true;
      bus->retryLater();
    }
    g_error_free(error);
    return;
  }
  auto* bus = static_cast<SessionBus*>(self);
  if (bus->outageLogged_) bus->log_.write("The session bus answers again");
  bus->outageLogged_ = false;
  // The process stays when the bus goes; we reconnect instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus->connection_ = connection;
  bus->closedHandler_ = g_signal_connect(connection, "closed", G_CALLBACK(&SessionBus::onClosed), bus);
  bus->connected_(connection);
}

void SessionBus::onClosed(GDBusConnection* connection, gboolean, GError*, gpointer self) {
  auto* bus = static_cast<SessionBus*>(self);
  if (connection != bus->connection_) return;
  g_signal_handler_disconnect(connection, bus->closedHandler_);
  bus->connection_ = nullptr;
  bus->log_.write("The session bus connection closed; reconnecting");
  bus->outageLogged_ = true;
  bus->retryLater();
  // Last: what the owner does on a loss may end in script that removes the owner and us with it.
  const auto lost = bus->lost_;
  lost();
  g_object_unref(connection);
}

}  // namespace quillet::platform::linux_desktop
