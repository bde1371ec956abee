/*
 * Listens to the session bus on a connection of its own and hands over the notifications found in
 * its signals in batches. start connects and turns the connection into a monitor; GDBus then calls
 * filter on its worker thread, which queues what it recognises in pending_, and drain passes the
 * queue to the receiver from the main loop. mutex_ guards the queue and the scheduling state
 * between the two.
 */
#include "earshot/BusMonitor.h"

#include <memory>

namespace earshot {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of error, which may be null; the text is copied into the result before the error
// is freed.
std::string takeMessage(GError* error) {
  std::unique_ptr<GError, ErrorFree> owner(error);
  return error ? error->message : "unknown error";
}

}  // namespace

BusMonitor::BusMonitor(Receiver receiver, ClosedHandler closed)
    : receiver_(std::move(receiver)), closed_(std::move(closed)) {}

BusMonitor::~BusMonitor() {
  if (connection_) {
    // Disconnected first, so that closing the connection here does not call closed_.
    g_signal_handlers_disconnect_by_data(connection_, this);
    if (filterId_) g_dbus_connection_remove_filter(connection_, filterId_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The filter no longer runs, so nothing schedules a drain after this.
  if (drainSource_) g_source_remove(drainSource_);
}

std::optional<std::string> BusMonitor::start() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return takeMessage(error);
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection_) return takeMessage(error);
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  // Set before the filter is added, since the filter reads it on another thread.
  ownName_ = g_dbus_connection_get_unique_name(connection_);
  filterId_ = g_dbus_connection_add_filter(connection_, &BusMonitor::filter, this, nullptr);
  g_signal_connect(connection_, "closed", G_CALLBACK(&BusMonitor::connectionClosed), this);

  const char* rules[] = {"type='signal'", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
      "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return takeMessage(error);
  g_variant_unref(reply);
  return std::nullopt;
}

GDBusMessage* BusMonitor::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* self = static_cast<BusMonitor*>(data);
  if (!incoming) return message;
  // Signals addressed to Earshot itself (its name given up on becoming a monitor) are not the
  // session's broadcasts.
  const char* destination = g_dbus_message_get_destination(message);
  auto notification = destination && self->ownName_ == destination ? std::nullopt : notificationFromMessage(message);
  if (!notification) return message;
  // Returning null consumes the message, so the reference handed to the filter is released here.
  g_object_unref(message);
  std::lock_guard lock(self->mutex_);
  self->pending_.push_back(std::move(*notification));
  if (!self->drainScheduled_) {
    self->drainScheduled_ = true;
    // Added under the lock: a drain that starts at once waits until drainSource_ is stored, then
    // clears it. Stored later, the id could outlive its source.
    self->drainSource_ = g_idle_add(&BusMonitor::drain, self);
  }
  return nullptr;
}

gboolean BusMonitor::drain(gpointer data) {
  auto* self = static_cast<BusMonitor*>(data);
  std::vector<Notification> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->pending_);
    self->drainScheduled_ = false;
    self->drainSource_ = 0;
  }
  // Called without the lock, so a slow receiver does not hold up the filter.
  self->receiver_(batch);
  return G_SOURCE_REMOVE;
}

void BusMonitor::connectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<BusMonitor*>(data)->closed_();
}

}  // namespace earshot
