#pragma once
// Distributed notifications over the session bus. Quillet's own travel as the signal
// Posted(s name, s object, a{sv} userInfo) of org.quillet.DistributedNotification at
// /org/quillet/DistributedNotification (an empty object text means none); every other signal is a
// notification named "interface.member", with the sender's object path as its object and a
// record of its arguments. Each observer is its own pair of bus subscriptions (match rules): the
// Posted signals whose first argument is the name, and the signals of that interface and
// member; they are made again whenever the bus connection comes back.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/SystemLog.h"
#include "platform/Broadcasts.h"
#include "platform/linux/SessionBus.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kNotificationPath = "/org/quillet/DistributedNotification";
inline constexpr const char* kNotificationInterface = "org.quillet.DistributedNotification";
inline constexpr const char* kNotificationMember = "Posted";

class DBusNotificationCenter final : public NotificationCenter {
public:
  explicit DBusNotificationCenter(SystemLog& log);
  ~DBusNotificationCenter() override;

  void addObserver(const std::string& name, Observer observer) override;

private:
  struct Subscription {
    std::string name;
    Observer observer;
    std::vector<guint> ids;
  };
  void subscribe(Subscription& subscription);
  static void onPosted(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer subscription);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer subscription);

  std::vector<std::unique_ptr<Subscription>> subscriptions_;
  std::unique_ptr<SessionBus> bus_;  // last: its callbacks use the subscriptions
};

// Sends Quillet's notification on the session bus; the error text when it could not be sent.
std::optional<std::string> postDistributedNotification(const std::string& name, const std::string& object,
                                                       const ScriptRecord& userInfo);

}  // namespace quillet::platform::linux_desktop
