#pragma once
// The one mapping between the attribute, action and role names scripts use and the accessibility
// bus: every read, change and action of an element goes through it, on every backend.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/ElementValue.h"

namespace quillet::elements {

// The role as scripts name it: "push button" is "AXButton", "frame" "AXWindow"; a role without
// a name of its own is "AX" followed by its words capitalised ("scroll bar": "AXScrollBar").
std::string scriptRoleName(std::string_view busRole);

// What every read of an element starts from and which attributes it has depend on: its role on
// the bus and the interfaces it implements. Read once, they serve several attributes of the
// element read together; every call to the element's application costs a round trip.
struct ElementFacts {
  platform::AccessibilityBus& bus;
  const platform::Accessible& element;
  unsigned interfaces;
  std::string role;
};
// Nothing when the element is gone.
std::optional<ElementFacts> elementFacts(platform::AccessibilityBus& bus, const platform::Accessible& element);

// The value of an attribute the element has (its role and interfaces decide which it has);
// nothing for another name or a failed read.
std::optional<ElementValue> attributeValue(const ElementFacts& facts, std::string_view name);
std::optional<ElementValue> attributeValue(platform::AccessibilityBus& bus, const platform::Accessible& element,
                                           std::string_view name);
// Whether the element took the value; false for an attribute that cannot be set or a value of
// the wrong kind.
bool setAttributeValue(platform::AccessibilityBus& bus, const platform::Accessible& element, std::string_view name,
                       const ElementValue& value);

std::optional<std::vector<std::string>> parameterizedAttributeNames(platform::AccessibilityBus& bus,
                                                                    const platform::Accessible& element);
// The parameter is a text range (or a one-item list of one).
std::optional<ElementValue> parameterizedAttributeValue(platform::AccessibilityBus& bus,
                                                        const platform::Accessible& element, std::string_view name,
                                                        const ElementValue& parameter);

// The element's actions under the names scripts use ("AXPress" for "click"); actions the table
// does not name keep their own names.
std::vector<std::string> actionNames(platform::AccessibilityBus& bus, const platform::Accessible& element);
bool performAction(platform::AccessibilityBus& bus, const platform::Accessible& element, std::string_view name);

// The notifications scripts watch and the bus events that raise them. An event raises a row's
// notification when its type is the row's or one of its subtypes, its first detail is the row's
// (when the row names one) and its source has the row's role (when the row names one). The
// element the notification is about is the event's source, or for a removal of children the
// child removed.
struct NotificationEvent {
  std::string_view notification;
  std::string_view eventType;
  std::optional<int64_t> detail1 = std::nullopt;
  std::string_view role = {};
  bool aboutChild = false;
};
std::span<const NotificationEvent> notificationEvents();

}  // namespace quillet::elements
