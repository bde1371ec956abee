/*
 * Matches an injected press against the registrations, key code and modifiers both equal, and
 * passes each fitting id to onPress.
 */
#include "platform/headless/HeadlessHotKeyRegistry.h"

#include <algorithm>

namespace quillet::platform::headless {

bool HeadlessHotKeyRegistry::registerHotKey(uint32_t id, std::string_view, uint16_t keyCode, uint32_t modifiers) {
  registrations_.push_back({id, keyCode, modifiers});
  return true;
}

void HeadlessHotKeyRegistry::unregisterHotKey(uint32_t id) {
  std::erase_if(registrations_, [&](const Registration& r) { return r.id == id; });
}

size_t HeadlessHotKeyRegistry::press(uint16_t keyCode, uint32_t modifiers) {
  // Ids first: a handler may change the registrations while they fire.
  std::vector<uint32_t> fired;
  for (const auto& r : registrations_)
    if (r.keyCode == keyCode && r.modifiers == modifiers) fired.push_back(r.id);
  // An id collected above still fires when an earlier handler has unregistered it, and the answer
  // counts matches even with no onPress set.
  for (uint32_t id : fired)
    if (onPress) onPress(id);
  return fired.size();
}

}  // namespace quillet::platform::headless
