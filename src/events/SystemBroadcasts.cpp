#include "events/SystemBroadcasts.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "core/AppRecords.h"
#include "core/HandlerCallService.h"
#include "library/TextualForm.h"

namespace quillet {
namespace {

constexpr const char* kPersistentIdKeys[] = {"Library PersistentID", "Playlist PersistentID", "PersistentID",
                                             "Persistent ID"};

// Text items of a list, in order; nothing when the value is not a list.
std::optional<std::vector<std::string>> textItems(const ScriptValue& value) {
  if (!value.isList()) return std::nullopt;
  std::vector<std::string> items;
  // Items without a textual form are skipped. An empty list gives an empty vector, which callers
  // can tell from a value that is no list.
  for (const auto& item : value.list())
    if (auto text = textualForm(item)) items.push_back(std::move(*text));
  return items;
}

// A 64-bit integer read out of a number, or out of the leading digits of a text.
int64_t integer64(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Integer: return value.integerValue().value;
    case ScriptValue::Kind::Real: {
      const double real = value.realValue().value;
      // NaN is the one value that differs from itself; it has no integer, so it reads as 0.
      if (!(real == real)) return 0;
      // Converting a double outside the 64-bit range is undefined, so such values are clamped
      // first. The bound is 2^63 as a double, one more than INT64_MAX, hence >= and not >.
      if (real >= 9.2233720368547758e18) return INT64_MAX;
      if (real <= -9.2233720368547758e18) return INT64_MIN;
      return int64_t(real);
    }
    case ScriptValue::Kind::Boolean: return value.boolean() ? 1 : 0;
    // "12abc" reads as 12, and a text with no leading number as 0.
    case ScriptValue::Kind::Text: return g_ascii_strtoll(value.text().c_str(), nullptr, 10);
    default: return 0;
  }
}

ScriptList notificationArguments(const platform::BroadcastNotification& notification, ScriptRecord info) {
  // An object of another kind is passed as the missing value, so the handler gets its three
  // arguments in the same places either way.
  const bool plainObject = notification.object.kind() == ScriptValue::Kind::Text ||
                           notification.object.kind() == ScriptValue::Kind::Integer ||
                           notification.object.kind() == ScriptValue::Kind::Real;
  return {ScriptValue(notification.name), plainObject ? notification.object : ScriptValue::missing(),
          ScriptValue(std::move(info))};
}

}  // namespace

ScriptRecord notificationInfoRecord(const ScriptRecord& userInfo) {
  ScriptRecord info;
  for (const auto& [key, value] : userInfo) {
    switch (value.kind()) {
      case ScriptValue::Kind::Text:
      case ScriptValue::Kind::Integer:
      case ScriptValue::Kind::Real:
      case ScriptValue::Kind::Boolean: info.emplace(key, value); break;
      default: break;
    }
  }
  return info;
}

void rewritePersistentIds(ScriptRecord& info) {
  for (const char* key : kPersistentIdKeys) {
    auto found = info.find(std::string_view(key));
    if (found == info.end()) continue;
    // The cast keeps the bit pattern of negative numbers: -1 becomes "FFFFFFFFFFFFFFFF", and 255
    // becomes "00000000000000FF". The entry turns from a number into text.
    found->second = fmt::format("{:016X}", uint64_t(integer64(found->second)));
  }
}

SystemBroadcasts::SystemBroadcasts(HandlerCallService& calls, AppRecords& appRecords,
                                   platform::NotificationCenter* workspaceCenter,
                                   platform::NotificationCenter* distributedCenter, platform::DynamicStore* dynamicStore)
    : calls_(calls),
      appRecords_(appRecords),
      workspaceCenter_(workspaceCenter),
      distributedCenter_(distributedCenter),
      dynamicStore_(dynamicStore),
      self_(std::make_shared<SystemBroadcasts*>(this)) {}

SystemBroadcasts::~SystemBroadcasts() = default;

void SystemBroadcasts::addObservers(platform::NotificationCenter* center, const ScriptValue& names, Delivery delivery) {
  auto list = textItems(names);
  if (!center || !list) return;
  std::weak_ptr<SystemBroadcasts*> self = self_;
  for (const auto& name : *list) {
    subscribedNames_.insert(name);
    center->addObserver(name, [self, delivery](const platform::BroadcastNotification& notification) {
      if (auto alive = self.lock()) ((**alive).*delivery)(notification);
    });
  }
}

bool SystemBroadcasts::callsHandler(std::string_view handlerName) const {
  if (!handlerName.starts_with("do")) return false;
  const std::string_view name = handlerName.substr(2);
  if (subscribedNames_.contains(name)) return true;
  return scNotificationKeyArray_ && std::ranges::find(*scNotificationKeyArray_, name) != scNotificationKeyArray_->end();
}

void SystemBroadcasts::registerNSWorkspaceNotificationn(const ScriptValue& names) {
  addObservers(workspaceCenter_, names, &SystemBroadcasts::nsworkspaceNotification);
}

void SystemBroadcasts::registerDistributedNotificationn(const ScriptValue& names) {
  addObservers(distributedCenter_, names, &SystemBroadcasts::distributedNotifications);
}

void SystemBroadcasts::nsworkspaceNotification(const platform::BroadcastNotification& notification) {
  ScriptRecord info = notificationInfoRecord(notification.userInfo);
  if (notification.application)
    for (auto& [key, value] : appRecords_.runAppDicWithNSRunningApplication(&*notification.application))
      info.insert_or_assign(key, std::move(value));
  calls_.callScriptHandler("do" + notification.name, notificationArguments(notification, std::move(info)));
}

void SystemBroadcasts::distributedNotifications(const platform::BroadcastNotification& notification) {
  ScriptRecord info = notificationInfoRecord(notification.userInfo);
  rewritePersistentIds(info);
  calls_.callScriptHandler("do" + notification.name, notificationArguments(notification, std::move(info)));
}

void SystemBroadcasts::setupSCNotification(const ScriptValue& keys) {
  if (scNotificationKeyArray_) return;
  auto list = textItems(keys);
  // A value that is no list returns before anything is stored, so a later call can still set the
  // keys. An empty list is stored and closes that chance.
  if (!list) return;
  // Stored before the check for a store: without one nothing is watched, but
  // runSCNotificationHandler can still call the handlers, each with the missing value.
  scNotificationKeyArray_ = std::move(*list);
  auto* store = dynamicStore_;
  if (!store) return;
  std::weak_ptr<SystemBroadcasts*> self = self_;
  store->setNotificationKeys(*scNotificationKeyArray_, [self](const std::vector<std::string>& changed) {
    if (auto alive = self.lock()) (**alive).updateSCNotification(changed);
  });
}

void SystemBroadcasts::updateSCNotification(const std::vector<std::string>& keys) {
  auto* store = dynamicStore_;
  for (const auto& key : keys) {
    std::optional<ScriptValue> value = store ? store->copyValue(key) : std::nullopt;
    calls_.callScriptHandler("do" + key, {value ? std::move(*value) : ScriptValue::missing()});
  }
}

void SystemBroadcasts::runSCNotificationHandler(const ScriptValue& flag) {
  // A flag that cannot be read counts as false. The keys must have been set up before, since
  // nothing is remembered for a later list.
  if (!readIntegerFlag(flag).value_or(false) || !scNotificationKeyArray_ || scNotificationKeyArray_->empty()) return;
  // A copy: a handler's result cannot change the stored list, but the call must not depend on it.
  const auto keys = *scNotificationKeyArray_;
  updateSCNotification(keys);
}

}  // namespace quillet
