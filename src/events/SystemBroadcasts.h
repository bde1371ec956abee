#pragma once
// Subscriptions to system-wide broadcasts, declared by the script's settings records:
// workspace notifications ("nsworkspacenotificationlist"), distributed notifications
// ("nsdistributednotificationlist") and dynamic-store keys ("scnotificationlist",
// "runscnotificationhandler"). Each delivery calls "do" + the notification name or store key,
// outside the event gate.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/ScriptValue.h"
#include "platform/Broadcasts.h"

namespace quillet {

class AppRecords;
class HandlerCallService;

// The entries of a notification's user information that are passed on: text and numbers (flags
// count as numbers); lists, records and other kinds are dropped.
ScriptRecord notificationInfoRecord(const ScriptRecord& userInfo);
// Each persistent-id entry ("Library PersistentID", "Playlist PersistentID", "PersistentID",
// "Persistent ID") present gets its value's 64-bit integer as 16 upper-case hexadecimal digits.
void rewritePersistentIds(ScriptRecord& info);

class SystemBroadcasts {
public:
  // The centres and the store: nothing where the desktop has none.
  SystemBroadcasts(HandlerCallService& calls, AppRecords& appRecords, platform::NotificationCenter* workspaceCenter,
                   platform::NotificationCenter* distributedCenter, platform::DynamicStore* dynamicStore);
  // Observers added to the platform's centres outlive this object; they do nothing afterwards.
  ~SystemBroadcasts();
  SystemBroadcasts(const SystemBroadcasts&) = delete;
  SystemBroadcasts& operator=(const SystemBroadcasts&) = delete;

  // One more observer per name of the list, for the rest of the run.
  void registerNSWorkspaceNotificationn(const ScriptValue& names);
  void registerDistributedNotificationn(const ScriptValue& names);
  void nsworkspaceNotification(const platform::BroadcastNotification& notification);
  void distributedNotifications(const platform::BroadcastNotification& notification);

  // The first list of the run is watched until the end; later ones are ignored.
  void setupSCNotification(const ScriptValue& keys);
  // Calls the handler of each key in order with its current value, each one finishing before the
  // next begins.
  void updateSCNotification(const std::vector<std::string>& keys);
  // "runscnotificationhandler": every stored key now.
  void runSCNotificationHandler(const ScriptValue& flag);

  const std::optional<std::vector<std::string>>& scNotificationKeyArray() const { return scNotificationKeyArray_; }
  // Whether a handler name is "do" + a notification subscribed to or a store key watched.
  bool callsHandler(std::string_view handlerName) const;

private:
  using Delivery = void (SystemBroadcasts::*)(const platform::BroadcastNotification&);
  void addObservers(platform::NotificationCenter* center, const ScriptValue& names, Delivery delivery);

  HandlerCallService& calls_;
  AppRecords& appRecords_;
  platform::NotificationCenter* workspaceCenter_;
  platform::NotificationCenter* distributedCenter_;
  platform::DynamicStore* dynamicStore_;
  // Observers reach this object through it; gone with this object.
  std::shared_ptr<SystemBroadcasts*> self_;
  std::optional<std::vector<std::string>> scNotificationKeyArray_;
  std::set<std::string, std::less<>> subscribedNames_;
};

}  // namespace quillet
