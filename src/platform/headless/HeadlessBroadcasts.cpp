/*
 * Observers sit in a flat list and are matched by name on each post, while the store is a map
 * whose changes go to a single handler for the watched keys. Both classes copy a handler before
 * calling it, so a handler may add observers or replace itself while it runs.
 */
#include "platform/headless/HeadlessBroadcasts.h"

#include <algorithm>

namespace quillet::platform::headless {

void HeadlessNotificationCenter::addObserver(const std::string& name, Observer observer) {
  observers_.emplace_back(name, std::move(observer));
}

size_t HeadlessNotificationCenter::post(const BroadcastNotification& notification) {
  // Observers added by a handler during this delivery hear the next notification, not this one.
  const size_t count = observers_.size();
  size_t called = 0;
  for (size_t i = 0; i < count; ++i) {
    if (observers_[i].first != notification.name) continue;
    Observer observer = observers_[i].second;  // the list may grow while it runs
    observer(notification);
    ++called;
  }
  return called;
}

std::optional<ScriptValue> HeadlessDynamicStore::copyValue(const std::string& key) {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void HeadlessDynamicStore::setNotificationKeys(const std::vector<std::string>& keys, ChangeHandler changed) {
  watched_ = keys;
  changed_ = std::move(changed);
}

void HeadlessDynamicStore::setValue(const std::string& key, std::optional<ScriptValue> value) {
  if (value)
    values_.insert_or_assign(key, std::move(*value));
  else
    values_.erase(key);
  // A watched key is reported on every call, even if its value stays the same or an absent key is
  // removed. The map is updated first, so a handler that reads the key back finds the new state.
  if (changed_ && std::ranges::find(watched_, key) != watched_.end()) {
    ChangeHandler changed = changed_;
    changed({key});
  }
}

}  // namespace quillet::platform::headless
