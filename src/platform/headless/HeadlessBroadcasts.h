#pragma once
// Broadcasts on the headless backend: notification centres that deliver what the driver posts,
// and a dynamic store holding the values the driver sets.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Broadcasts.h"

namespace quillet::platform::headless {

class HeadlessNotificationCenter final : public NotificationCenter {
public:
  void addObserver(const std::string& name, Observer observer) override;
  // Calls every observer of the notification's name; how many were called.
  size_t post(const BroadcastNotification& notification);

private:
  std::vector<std::pair<std::string, Observer>> observers_;
};

class HeadlessDynamicStore final : public DynamicStore {
public:
  std::optional<ScriptValue> copyValue(const std::string& key) override;
  void setNotificationKeys(const std::vector<std::string>& keys, ChangeHandler changed) override;

  // Sets (or, with nothing, removes) a key's value; watched keys report the change.
  void setValue(const std::string& key, std::optional<ScriptValue> value);

private:
  std::map<std::string, ScriptValue, std::less<>> values_;
  std::vector<std::string> watched_;
  ChangeHandler changed_;
};

}  // namespace quillet::platform::headless
