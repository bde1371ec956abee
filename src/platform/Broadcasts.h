#pragma once
// System-wide broadcasts: the notification centres (distributed notifications that any program
// posts, and the workspace's notifications about applications, sleep, screens and volumes) and
// the dynamic store of system facts (network state, console user, host name).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/ScriptValue.h"
#include "platform/Workspace.h"

namespace quillet::platform {

struct BroadcastNotification {
  std::string name;
  // Text or a number; the missing value when the notification has none.
  ScriptValue object = ScriptValue::missing();
  // The user information as posted; the runtime picks what it passes on.
  ScriptRecord userInfo;
  // The application a workspace notification is about.
  std::optional<RunningApplication> application;
};

class NotificationCenter {
public:
  using Observer = std::function<void(const BroadcastNotification&)>;
  virtual ~NotificationCenter() = default;
  // Adds one observer for notifications of this name from any sender; an observer added twice is
  // called twice. Observers are called on the main loop. A name the centre cannot deliver is
  // accepted and never called.
  virtual void addObserver(const std::string& name, Observer observer) = 0;
};

class DynamicStore {
public:
  using ChangeHandler = std::function<void(const std::vector<std::string>& changedKeys)>;
  virtual ~DynamicStore() = default;
  // The key's current value; nothing when the key has no value or is not known.
  virtual std::optional<ScriptValue> copyValue(const std::string& key) = 0;
  // Watches exactly these keys; changed is called on the main loop with the keys that changed.
  virtual void setNotificationKeys(const std::vector<std::string>& keys, ChangeHandler changed) = 0;
};

}  // namespace quillet::platform
