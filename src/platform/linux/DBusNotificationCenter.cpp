/*
 * Delivers session bus signals to observers as notifications, and posts Quillet's own. addObserver
 * records an entry and, when the bus is up, subscribes it through GDBus; the first callback given
 * to SessionBus subscribes the whole list, and the second forgets ids that died with their
 * connection. GDBus gets each entry's address as user data, which onPosted and onSignal turn back
 * into the observer to call. Posting is a free function that uses none of this state and fetches
 * the bus itself.
 */
#include "platform/linux/DBusNotificationCenter.h"

#include <fmt/format.h>

#include "platform/linux/VariantValue.h"

namespace quillet::platform::linux_desktop {

DBusNotificationCenter::DBusNotificationCenter(SystemLog& log) {
  bus_ = std::make_unique<SessionBus>(
      log,
      [this](GDBusConnection*) {
        // Covers entries added while there was no connection as well as those whose ids were
        // cleared when one was lost.
        for (auto& subscription : subscriptions_) subscribe(*subscription);
      },
      [this] {
        // The subscriptions went with the connection.
        for (auto& subscription : subscriptions_) subscription->ids.clear();
      });
}

DBusNotificationCenter::~DBusNotificationCenter() {
  // The match rules point at the entries, so they are withdrawn before the members are destroyed.
  if (GDBusConnection* connection = bus_->connection())
    for (auto& subscription : subscriptions_)
      for (guint id : subscription->ids) g_dbus_connection_signal_unsubscribe(connection, id);
}

void DBusNotificationCenter::addObserver(const std::string& name, Observer observer) {
  // Each entry is allocated on its own, so its address, which GDBus holds, stays the same when the
  // vector grows.
  subscriptions_.push_back(std::make_unique<Subscription>(Subscription{name, std::move(observer), {}}));
  if (bus_->connection()) subscribe(*subscriptions_.back());
}

void DBusNotificationCenter::subscribe(Subscription& subscription) {
  GDBusConnection* connection = bus_->connection();
  subscription.ids.push_back(g_dbus_connection_signal_subscribe(
      connection, nullptr, kNotificationInterface, kNotificationMember, kNotificationPath, subscription.name.c_str(),
      G_DBUS_SIGNAL_FLAGS_NONE, &DBusNotificationCenter::onPosted, &subscription, nullptr));
  // "interface.member": the signal itself. Names that are no such pair have only the first rule.
  const auto dot = subscription.name.rfind('.');
  // The last dot splits: "org.example.Player.Changed" gives "org.example.Player" and "Changed",
  // while "Ready" stops here.
  if (dot == std::string::npos) return;
  const std::string interface = subscription.name.substr(0, dot);
  const std::string member = subscription.name.substr(dot + 1);
  // GDBus takes only well-formed names. "a.b" ends here too, since an interface name needs a dot
  // of its own and "a" has none.
  if (!g_dbus_is_interface_name(interface.c_str()) || !g_dbus_is_member_name(member.c_str())) return;
  subscription.ids.push_back(g_dbus_connection_signal_subscribe(connection, nullptr, interface.c_str(), member.c_str(),
                                                                nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &DBusNotificationCenter::onSignal, &subscription, nullptr));
}

void DBusNotificationCenter::onPosted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer data) {
  auto& subscription = *static_cast<Subscription*>(data);
  // The rule matches the first argument but not the full signature, and g_variant_get requires the
  // exact type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"))) return;
  const gchar* name;
  const gchar* object;
  GVariant* info;
  // name and object are borrowed from parameters; info is a new reference, released below.
  g_variant_get(parameters, "(&s&s@a{sv})", &name, &object, &info);
  BroadcastNotification notification{name, ScriptValue::missing(), {}, std::nullopt};
  if (*object) notification.object = std::string(object);
  notification.userInfo = valueFromVariant(info).record();
  g_variant_unref(info);
  Observer observer = subscription.observer;  // the subscription list may grow while it runs
  observer(notification);
}

void DBusNotificationCenter::onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                      const gchar* member, GVariant* parameters, gpointer data) {
  auto& subscription = *static_cast<Subscription*>(data);
  BroadcastNotification notification{fmt::format("{}.{}", interface, member), std::string(path),
                                     recordFromSignalArguments(parameters), std::nullopt};
  Observer observer = subscription.observer;
  observer(notification);
}

std::optional<std::string> postDistributedNotification(const std::string& name, const std::string& object,
                                                       const ScriptRecord& userInfo) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Each step runs only if the one before succeeded, so error is set at most once. The flush waits
  // until the signal is written out, as a process that exits right after posting could otherwise
  // lose it.
  const bool sent =
      connection &&
      g_dbus_connection_emit_signal(connection, nullptr, kNotificationPath, kNotificationInterface, kNotificationMember,
                                    g_variant_new("(ss@a{sv})", name.c_str(), object.c_str(), vardictFromRecord(userInfo)),
                                    &error) &&
      g_dbus_connection_flush_sync(connection, nullptr, &error);
  std::optional<std::string> failure;
  if (!sent) failure = error ? error->message : "the session bus cannot be reached";
  if (error) g_error_free(error);
  if (connection) g_object_unref(connection);
  return failure;
}

}  // namespace quillet::platform::linux_desktop
