/*
 * Brings session-bus signals to observers over two threads. GDBus calls onPosted or onSignal on
 * the receiving thread, where enqueue checks the subscription's limits and adds the signal to one
 * queue shared by all subscriptions. On the context the centre was built in, deliverNext takes
 * signals out in arrival order, has notificationOf convert them and calls the observer. The mutex
 * guards the queue, the source pointer and the counters. postDistributedNotification stands apart
 * and sends over GLib's shared connection.
 */
#include "platform/linux/DBusNotificationCenter.h"

#include <fmt/format.h>

#include "library/loop/MainLoop.h"
#include "platform/dbus/VariantValue.h"

namespace quillet::platform::linux_desktop {

// Must run on the thread whose loop is to call the observers, since that thread's default context
// is kept for the deliveries.
DBusNotificationCenter::DBusNotificationCenter(SystemLog& log)
    : log_(log),
      mainContext_(g_main_context_ref_thread_default()),
      receivingContext_(g_main_context_new()),
      receivingLoop_(g_main_loop_new(receivingContext_, FALSE)) {
  // The thread borrows the context and loop without references of its own, so the destructor joins
  // it before releasing them.
  receiver_ = std::thread([context = receivingContext_, loop = receivingLoop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  bus_ = std::make_unique<SessionBus>(
      log,
      [this](GDBusConnection*) {
        for (auto& subscription : subscriptions_) subscribe(*subscription);
      },
      [this] {
        // The subscriptions went with the connection.
        for (auto& subscription : subscriptions_) subscription->ids.clear();
      });
}

DBusNotificationCenter::~DBusNotificationCenter() {
  if (GDBusConnection* connection = bus_->connection())
    for (auto& subscription : subscriptions_)
      for (guint id : subscription->ids) g_dbus_connection_signal_unsubscribe(connection, id);
  g_main_loop_quit(receivingLoop_);
  receiver_.join();
  // Signals GDBus scheduled but the thread did not take go with the context.
  g_main_loop_unref(receivingLoop_);
  g_main_context_unref(receivingContext_);
  // With the receiver joined, enqueue can no longer set this, so no lock is needed. A source left
  // attached would call deliverNext on a destroyed centre.
  if (deliverySource_) g_source_destroy(deliverySource_);
  g_main_context_unref(mainContext_);
}

// Two observers of one name each get their own subscription. GDBus and the queue keep raw pointers
// to it, which stay valid as the list grows because the vector holds unique_ptrs. Without a
// connection, the connected callback subscribes later.
void DBusNotificationCenter::addObserver(const std::string& name, Observer observer) {
  subscriptions_.push_back(std::make_unique<Subscription>(Subscription{*this, name, std::move(observer), {}}));
  if (bus_->connection()) subscribe(*subscriptions_.back());
}

void DBusNotificationCenter::subscribe(Subscription& subscription) {
  // Made on the receiving thread: GDBus calls a subscription back in the context of the thread
  // that made it.
  runInContextAndWait(receivingContext_, [this, &subscription] {
    GDBusConnection* connection = bus_->connection();
    subscription.ids.push_back(g_dbus_connection_signal_subscribe(
        connection, nullptr, kNotificationInterface, kNotificationMember, kNotificationPath, subscription.name.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, &DBusNotificationCenter::onPosted, &subscription, nullptr));
    // "interface.member": the signal itself. Names that are no such pair have only the first rule.
    const auto dot = subscription.name.rfind('.');
    // The last dot splits: "org.example.Player.Changed" gives interface "org.example.Player" and
    // member "Changed". "Ready" stops here, and "sync.done" at the check below, since a D-Bus
    // interface name needs at least two elements.
    if (dot == std::string::npos) return;
    const std::string interface = subscription.name.substr(0, dot);
    const std::string member = subscription.name.substr(dot + 1);
    if (!g_dbus_is_interface_name(interface.c_str()) || !g_dbus_is_member_name(member.c_str())) return;
    subscription.ids.push_back(g_dbus_connection_signal_subscribe(
        connection, nullptr, interface.c_str(), member.c_str(), nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &DBusNotificationCenter::onSignal, &subscription, nullptr));
  });
}

void DBusNotificationCenter::onPosted(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                      const gchar* member, GVariant* parameters, gpointer data) {
  auto& subscription = *static_cast<Subscription*>(data);
  // Any program can emit this signal with any body, while notificationOf unpacks it with a fixed
  // format that needs exactly this type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"))) return;
  subscription.center.enqueue(subscription, true, path, interface, member, parameters);
}

void DBusNotificationCenter::onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                      const gchar* member, GVariant* parameters, gpointer data) {
  auto& subscription = *static_cast<Subscription*>(data);
  subscription.center.enqueue(subscription, false, path, interface, member, parameters);
}

void DBusNotificationCenter::enqueue(Subscription& subscription, bool posted, const gchar* path,
                                     const gchar* interface, const gchar* member, GVariant* parameters) {
  // Weighed before anything is copied or converted: this runs once per signal of a flood.
  const size_t bytes = g_variant_get_size(parameters);
  std::lock_guard lock(mutex_);
  // With 6 MiB waiting, a 3 MiB signal is dropped, as 9 is past 8; with nothing waiting it is
  // taken. The counts are per subscription, so one busy name does not use up another's room.
  if (subscription.queued > 0 && (subscription.queued >= kMaxQueuedBroadcasts ||
                                  subscription.queuedBytes + bytes > kMaxQueuedBroadcastBytes)) {
    ++subscription.dropped;
    return;
  }
  ++subscription.queued;
  subscription.queuedBytes += bytes;
  // The three names are copied because GDBus lends them only for the callback; the body is shared
  // by reference instead.
  queue_.push_back(QueuedSignal{&subscription, posted, path, interface, member, GVariantPtr(g_variant_ref(parameters)),
                                bytes});
  if (deliverySource_) return;
  deliverySource_ = g_idle_source_new();
  g_source_set_priority(deliverySource_, G_PRIORITY_DEFAULT);
  g_source_set_callback(deliverySource_, &DBusNotificationCenter::deliverNext, this, nullptr);
  // Attached with the mutex held: deliverNext may be dispatched at once on the main thread, but it
  // waits for the lock until deliverySource_ is no longer used here.
  g_source_attach(deliverySource_, mainContext_);
  g_source_unref(deliverySource_);  // the context holds it while it is attached
}

BroadcastNotification DBusNotificationCenter::notificationOf(QueuedSignal& signal) {
  ConversionBudget budget(kMaxConvertedBroadcastBytes);
  BroadcastNotification notification;
  if (signal.posted) {
    const gchar* name;
    const gchar* object;
    GVariant* info;
    // The &s strings point into the parameters and are not freed, so they are copied while the
    // signal lives; @a{sv} yields a reference that infoOwner releases.
    g_variant_get(signal.parameters.get(), "(&s&s@a{sv})", &name, &object, &info);
    GVariantPtr infoOwner(info);
    notification.name = name;
    if (*object) notification.object = std::string(object);
    notification.userInfo = recordFromDictionary(info, budget);
  } else {
    notification.name = fmt::format("{}.{}", signal.interface, signal.member);
    notification.object = signal.path;
    notification.userInfo = recordFromSignalArguments(signal.parameters.get(), budget);
  }
  Subscription& subscription = *signal.subscription;
  if (budget.leftOut() > 0 && !subscription.leftOutLogged) {
    subscription.leftOutLogged = true;
    log_.write(fmt::format("broadcast \"{}\": entries that would take its record past {} bytes are left out",
                           subscription.name, kMaxConvertedBroadcastBytes));
  }
  return notification;
}

// One signal per turn of the main loop, so that whatever else is waiting there (a control
// request, a timer) gets its turn between two handler calls.
gboolean DBusNotificationCenter::deliverNext(gpointer data) {
  auto& center = *static_cast<DBusNotificationCenter*>(data);
  std::unique_lock lock(center.mutex_);
  // There is a front: enqueue pushes before it attaches the source, and the turn that empties the
  // queue ends the source.
  QueuedSignal signal = std::move(center.queue_.front());
  center.queue_.pop_front();
  Subscription& subscription = *signal.subscription;
  --subscription.queued;
  subscription.queuedBytes -= signal.bytes;
  const size_t dropped = subscription.dropped;
  const bool caughtUp = subscription.queued == 0;
  if (caughtUp) subscription.dropped = 0;
  const bool more = !center.queue_.empty();
  // Cleared under the same lock as the look at the queue, so a signal that comes during the
  // handler attaches a new source instead of relying on this one, which is ending.
  if (!more) center.deliverySource_ = nullptr;
  // An observer may call addObserver, which waits for the receiving thread, and that thread may be
  // waiting for this mutex in enqueue; holding it on would lock both up.
  lock.unlock();

  if (dropped > 0 && !subscription.dropLogged)
    center.log_.write(fmt::format("broadcasts \"{}\" arrive faster than they are handled: those beyond {} waiting "
                                  "are dropped until the handler has caught up",
                                  subscription.name, kMaxQueuedBroadcasts));
  // With 40 dropped and signals still waiting, the flag is set and later turns stay quiet. The
  // turn that empties the queue clears both flag and count, so the next run of drops is logged
  // again.
  subscription.dropLogged = dropped > 0 && !caughtUp;
  const BroadcastNotification notification = center.notificationOf(signal);
  Observer observer = subscription.observer;  // the subscription list may grow while it runs
  observer(notification);
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::optional<std::string> postDistributedNotification(const std::string& name, const std::string& object,
                                                       const ScriptRecord& userInfo) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The chain stops at the first failure, so error is set at most once. Emitting only queues the
  // message; the flush waits until it is written out, whether or not anyone receives it.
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
