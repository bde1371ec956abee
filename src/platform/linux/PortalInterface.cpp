/*
 * Finds the desktop portal on the session bus and reports through Events whether it offers one
 * interface. A connection leads to watch, a name owner to appeared, which checks the owner's user,
 * and then to readProperty, whose answer becomes offered or absent. requests_ holds the connection
 * and the owner in use; while the owner is empty, subscribe and tell do nothing. After a loss the
 * chain runs again from the start, so users must subscribe anew at each offered.
 */
#include "platform/linux/PortalInterface.h"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>

#include "library/GlibPtr.h"

namespace quillet::platform::linux_desktop {

PortalInterface::PortalInterface(std::string interface, std::string property, SystemLog& log, Events events)
    : interface_(std::move(interface)), property_(std::move(property)), events_(std::move(events)),
      cancellable_(g_cancellable_new()) {
  bus_ = std::make_unique<SessionBus>(
      log, [this](GDBusConnection* connection) { watch(connection); },
      [this] {
        // The subscriptions and the sessions went with the connection.
        if (nameWatch_) g_bus_unwatch_name(nameWatch_);
        // Zeroed so that the destructor does not end the same watch twice. The subscription ids
        // are simply dropped, as they mean nothing on another connection.
        nameWatch_ = 0;
        subscriptions_.clear();
        requests_.use(nullptr, {});
        if (events_.gone) events_.gone();
      });
}

PortalInterface::~PortalInterface() {
  // Calls still under way then end as cancelled, and their callbacks return before they touch this
  // object, which is gone by that time.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  requests_.forget();
  if (nameWatch_) g_bus_unwatch_name(nameWatch_);
  unsubscribeAll();
  // What was told last (a session closed) must leave before the process does.
  if (GDBusConnection* connection = bus_->connection()) g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

void PortalInterface::watch(GDBusConnection* connection) {
  // The flag has the bus start the portal if it is not running. GLib calls the second callback
  // also when the name has no owner at the outset, a case vanished tells apart.
  nameWatch_ = g_bus_watch_name_on_connection(
      connection, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<PortalInterface*>(self)->appeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<PortalInterface*>(self)->vanished(); }, this,
      nullptr);
}

void PortalInterface::appeared(const std::string& owner) {
  everAppeared_ = true;
  // The portal hears the keys made up through it and tells which hot key was pressed: on a bus
  // that admits other users, a name another user holds is no portal of ours.
  struct Asked {
    PortalInterface* self;
    std::string owner;
  };
  g_dbus_connection_call(
      bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixUser", g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kPortalCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taken over before the check for cancellation, so the record is freed on that path too.
        // self may be used only after the check.
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        PortalInterface& self = *asked->self;
        guint32 user = 0;
        if (reply) g_variant_get(reply, "(u)", &user);
        if (reply) g_variant_unref(reply);
        // If the reply names user 1001 and this process runs as 1000, the portal counts as absent.
        // A missing reply counts the same, with its own message.
        if (!reply || user != ::getuid()) {
          if (self.events_.absent)
            self.events_.absent(reply ? fmt::format("the desktop portal's name is held by user {}, not by this user",
                                                    user)
                                      : std::string("the desktop portal's owner did not say who it is"));
          return;
        }
        self.readProperty(asked->owner);
      },
      new Asked{this, owner});
}

void PortalInterface::readProperty(const std::string& owner) {
  // Set before the property is read, so that subscribe and tell already work inside the offered
  // callback.
  requests_.use(bus_->connection(), owner);
  g_dbus_connection_call(
      bus_->connection(), owner.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface_.c_str(), property_.c_str()), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kPortalCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        GErrorPtr error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& self = *static_cast<PortalInterface*>(data);
        // An error here is how a portal without the interface shows itself; a call that times out
        // is reported the same way.
        if (!reply) {
          if (self.events_.absent) self.events_.absent("the desktop portal does not offer it");
          return;
        }
        GVariantPtr owned(reply);
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // Unpacking "v" gives a new reference, released after the callback: offered must take its
        // own if it wants to keep the value.
        GVariantPtr property(value);
        if (self.events_.offered) self.events_.offered(value);
      },
      this);
}

void PortalInterface::vanished() {
  // The name never had an owner, so there is nothing to undo and the report is absent, not gone.
  if (!everAppeared_) {
    if (events_.absent) events_.absent("the session has no desktop portal");
    return;
  }
  unsubscribeAll();
  // The connection is still good; only the owner is emptied, which silences subscribe and tell
  // until appeared runs again.
  requests_.use(bus_->connection(), {});
  if (events_.gone) events_.gone();
}

void PortalInterface::subscribe(const char* member, GDBusSignalCallback callback, gpointer data) {
  if (!bus_->connection() || owner().empty()) return;
  // Filtering by the owner's unique name leaves out signals sent by other connections. data is
  // passed on as it is and must live until unsubscribeAll.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_->connection(), owner().c_str(),
                                                              interface_.c_str(), member, kPortalPath, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr));
}

void PortalInterface::unsubscribeAll() {
  if (GDBusConnection* connection = bus_->connection())
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
  subscriptions_.clear();
}

void PortalInterface::tell(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
  if (!bus_->connection() || owner().empty()) {
    // Sinking and releasing a floating value frees it, so tell consumes parameters whether or not
    // the call is made.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // Without a callback neither the answer nor an error is seen, and the message may still be
  // queued on return; the destructor flushes it.
  g_dbus_connection_call(bus_->connection(), owner().c_str(), path.c_str(), interface, method, parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalCallTimeoutMs, nullptr, nullptr, nullptr);
}

}  // namespace quillet::platform::linux_desktop
