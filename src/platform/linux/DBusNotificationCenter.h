#pragma once
// Distributed notifications over the session bus. Quillet's own travel as the signal
// Posted(s name, s object, a{sv} userInfo) of org.quillet.DistributedNotification at
// /org/quillet/DistributedNotification (an empty object text means none); every other signal is a
// notification named "interface.member", with the sender's object path as its object and a
// record of its arguments. Each observer is its own pair of bus subscriptions (match rules): the
// Posted signals whose first argument is the name, and the signals of that interface and
// member; they are made again whenever the bus connection comes back.
//
// A flood of signals must not take the main loop from everything else (GDBus would schedule one
// main-loop callback per signal, all ahead of whatever comes after them). The subscriptions
// deliver to a thread of the centre's own, which only puts each signal in the queue of its
// subscription; the main loop takes one signal from the queues per turn, converts it and calls
// the observer. A subscription holds at most kMaxQueuedBroadcasts signals or
// kMaxQueuedBroadcastBytes of them (a lone signal of any size is taken); further ones are dropped
// until it has caught up, with one log line for each such run. Of each signal at most
// kMaxConvertedBroadcastBytes of arguments and user-information entries are converted for the
// observer; a larger entry is left out of the record, logged once per subscription.

#include <gio/gio.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/GlibPtr.h"
#include "library/SystemLog.h"
#include "platform/Broadcasts.h"
#include "platform/dbus/SessionBus.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kNotificationPath = "/org/quillet/DistributedNotification";
inline constexpr const char* kNotificationInterface = "org.quillet.DistributedNotification";
inline constexpr const char* kNotificationMember = "Posted";

inline constexpr size_t kMaxConvertedBroadcastBytes = size_t(64) << 10;
inline constexpr size_t kMaxQueuedBroadcasts = 1000;
inline constexpr size_t kMaxQueuedBroadcastBytes = size_t(8) << 20;

class DBusNotificationCenter final : public NotificationCenter {
public:
  explicit DBusNotificationCenter(SystemLog& log);
  ~DBusNotificationCenter() override;

  void addObserver(const std::string& name, Observer observer) override;

private:
  struct Subscription {
    DBusNotificationCenter& center;
    std::string name;
    Observer observer;
    std::vector<guint> ids;
    // Under the centre's mutex:
    size_t queued = 0;
    size_t queuedBytes = 0;
    size_t dropped = 0;  // since the queue was last empty
    // Main thread only:
    bool dropLogged = false;
    bool leftOutLogged = false;
  };
  // A signal waiting for its observer.
  struct QueuedSignal {
    Subscription* subscription;
    bool posted;  // Quillet's own Posted signal, else any other
    std::string path, interface, member;
    GVariantPtr parameters;
    size_t bytes;
  };
  void subscribe(Subscription& subscription);
  // On the receiving thread.
  static void onPosted(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer subscription);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer subscription);
  void enqueue(Subscription& subscription, bool posted, const gchar* path, const gchar* interface, const gchar* member,
               GVariant* parameters);
  // On the main loop.
  static gboolean deliverNext(gpointer center);
  BroadcastNotification notificationOf(QueuedSignal& signal);

  SystemLog& log_;
  GMainContext* mainContext_;
  // The receiving thread runs this loop; the subscriptions are made with its context.
  GMainContext* receivingContext_;
  GMainLoop* receivingLoop_;
  std::thread receiver_;

  std::mutex mutex_;
  std::deque<QueuedSignal> queue_;
  GSource* deliverySource_ = nullptr;  // attached while the queue is not empty
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
  std::unique_ptr<SessionBus> bus_;  // last: its callbacks use the subscriptions
};

// Sends Quillet's notification on the session bus; the error text when it could not be sent.
std::optional<std::string> postDistributedNotification(const std::string& name, const std::string& object,
                                                       const ScriptRecord& userInfo);

}  // namespace quillet::platform::linux_desktop
