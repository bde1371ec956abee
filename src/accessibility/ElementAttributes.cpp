/*
 * Translates between script names and the accessibility bus by looking them up in constant tables
 * of roles, attributes, parameterized attributes, actions and notification events. An attribute
 * request finds its row by name, reads the element's role and interfaces into ElementFacts, asks
 * the row whether such an element has the attribute, and then runs the row's read or set function.
 * Names and parameters are checked before the bus is asked wherever possible, because bus calls
 * are costly. A failed read travels up as an empty optional, and a refused change or action as
 * false.
 */
#include "accessibility/ElementAttributes.h"

#include <algorithm>
#include <cctype>

namespace quillet::elements {
namespace {

using platform::AccessibilityBus;
using platform::Accessible;
using platform::AccessibleRef;

// scriptRoleName searches these rows for an exact match before it falls back to building a name.
struct RoleName {
  std::string_view bus, script;
};

// Roles whose script name is not the rule's.
constexpr RoleName kRoleNames[] = {
    {"push button", "AXButton"},       {"toggle button", "AXCheckBox"},   {"check box", "AXCheckBox"},
    {"text", "AXTextField"},           {"entry", "AXTextField"},          {"password text", "AXTextField"},
    {"frame", "AXWindow"},             {"window", "AXWindow"},            {"dialog", "AXWindow"},
    {"alert", "AXWindow"},             {"menu item", "AXMenuItem"},       {"check menu item", "AXMenuItem"},
    {"radio menu item", "AXMenuItem"}, {"label", "AXStaticText"},         {"panel", "AXGroup"},
    {"filler", "AXGroup"},             {"page tab list", "AXTabGroup"},   {"tool bar", "AXToolbar"},
    {"list item", "AXCell"},           {"table cell", "AXCell"},          {"spin button", "AXIncrementor"},
};

// Roles whose value is whether they are checked.
constexpr std::string_view kCheckedRoles[] = {"check box", "toggle button", "radio button", "check menu item",
                                              "radio menu item"};

// Holds for "frame", "window", "dialog" and "alert", which all map to "AXWindow".
bool isWindowRole(std::string_view busRole) { return scriptRoleName(busRole) == "AXWindow"; }

// Keeps two cases apart: a failed read gives nothing, while a state missing from a successful read
// gives false.
std::optional<ElementValue> stateValue(const ElementFacts& f, std::string_view state) {
  auto states = f.bus.states(f.element);
  if (!states) return std::nullopt;
  return ElementValue{std::ranges::find(*states, state) != states->end()};
}

// Null elements are dropped. An empty list is still a value; only a failed read gives nothing.
std::optional<ElementValue> listValue(std::optional<std::vector<AccessibleRef>> elements) {
  if (!elements) return std::nullopt;
  ElementValueList list;
  for (auto& each : *elements)
    if (each) list.push_back({std::move(each)});
  return ElementValue{std::move(list)};
}

// Looks at direct children only. A child whose role cannot be read is treated as having an empty
// role, which maps to "AX", and is left out.
std::vector<AccessibleRef> windowsOf(const ElementFacts& f) {
  std::vector<AccessibleRef> windows;
  for (auto& child : f.bus.children(f.element).value_or(std::vector<AccessibleRef>{}))
    if (child && isWindowRole(f.bus.roleName(*child).value_or(""))) windows.push_back(std::move(child));
  return windows;
}

// The first window in child order with the "active" state wins; null when none has it or the
// states cannot be read.
AccessibleRef activeWindowOf(const ElementFacts& f) {
  for (auto& window : windowsOf(f)) {
    auto states = f.bus.states(*window);
    if (states && std::ranges::find(*states, "active") != states->end()) return window;
  }
  return nullptr;
}

// The bus has no question for an application's focused element: the focused object is looked
// for below the active window, breadth first and over a bounded number of objects, so that a
// huge window cannot hold the main loop.
constexpr size_t kFocusSearchLimit = 4096;

// pending serves as the queue: next moves forward while children are appended behind it, so all
// objects of one level are tested before the next level. The window itself is tested first. The
// limit counts objects examined, not objects queued.
AccessibleRef focusedElementOf(const ElementFacts& f) {
  AccessibleRef window = activeWindowOf(f);
  if (!window) return nullptr;
  std::vector<AccessibleRef> pending{window};
  for (size_t next = 0; next < pending.size() && next < kFocusSearchLimit; ++next) {
    // A copy, not a reference into pending: the push_back below may reallocate the vector while
    // this element is still in use.
    const AccessibleRef each = pending[next];
    auto states = f.bus.states(*each);
    if (states && std::ranges::find(*states, "focused") != states->end()) return each;
    for (auto& child : f.bus.children(*each).value_or(std::vector<AccessibleRef>{}))
      if (child) pending.push_back(std::move(child));
  }
  return nullptr;
}

// Takes two reads, the length and then the range from 0 to that length; if either fails there is
// no value.
std::optional<ElementValue> wholeText(const ElementFacts& f) {
  auto count = f.bus.characterCount(f.element);
  if (!count) return std::nullopt;
  auto text = f.bus.textInRange(f.element, {0, *count});
  if (!text) return std::nullopt;
  return ElementValue{std::move(*text)};
}

bool isCheckedRole(const ElementFacts& f) { return std::ranges::find(kCheckedRoles, f.role) != std::end(kCheckedRoles); }

// The order decides the kind of value. An element with both the text and the value interface, as
// an editable spin button may have, gives its text and not its number. The checked state is the
// last resort, for roles in kCheckedRoles without either interface.
std::optional<ElementValue> valueOf(const ElementFacts& f) {
  if (f.interfaces & platform::kTextInterface) return wholeText(f);
  if (f.interfaces & platform::kValueInterface) {
    if (auto v = f.bus.value(f.element)) return ElementValue{*v};
    return std::nullopt;
  }
  if (isCheckedRole(f)) {
    // Scripts get the integer 1 or 0 here, not a boolean. The dereference holds because a value
    // from stateValue is always a bool.
    if (auto checked = stateValue(f, "checked")) return ElementValue{int64_t(*checked->as<bool>() ? 1 : 0)};
  }
  return std::nullopt;
}

// A value given where one thing is expected: a one-item list stands for its item.
const ElementValue& single(const ElementValue& value) {
  // Returns a reference into the argument, so pointers that callers take from the result stay
  // valid as long as the argument does. Only one level is unwrapped, and a list of two or more
  // items passes unchanged and then fails the caller's type check.
  const auto* list = value.as<ElementValueList>();
  return list && list->size() == 1 ? list->front() : value;
}

// Booleans count as 1.0 and 0.0. Text gives nothing, even when it spells a number.
std::optional<double> numberOf(const ElementValue& value) {
  if (auto* d = value.as<double>()) return *d;
  if (auto* i = value.as<int64_t>()) return double(*i);
  if (auto* b = value.as<bool>()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// The kind of the given value picks the interface: text goes only to editable text, a number or
// boolean only to the value interface. A check box without the value interface thus has a readable
// AXValue but refuses every write.
bool setValueOf(const ElementFacts& f, const ElementValue& given) {
  const ElementValue& value = single(given);
  if (auto* text = value.as<std::string>())
    return (f.interfaces & platform::kEditableTextInterface) && f.bus.setText(f.element, *text);
  if (auto number = numberOf(value); number && (f.interfaces & platform::kValueInterface))
    return f.bus.setValue(f.element, *number);
  return false;
}

// has must be asked before read or set is used; attributeValue and setAttributeValue both do so.
// The functions are plain pointers, so the lambdas in the table cannot capture anything.
struct AttributeRow {
  std::string_view name;
  bool (*has)(const ElementFacts& f);
  std::optional<ElementValue> (*read)(const ElementFacts& f);
  bool (*set)(const ElementFacts& f, const ElementValue& value);  // nullptr: read only
};

bool always(const ElementFacts&) { return true; }
bool isApplication(const ElementFacts& f) { return f.role == "application"; }
bool notApplication(const ElementFacts& f) { return f.role != "application"; }
bool hasComponent(const ElementFacts& f) { return f.interfaces & platform::kComponentInterface; }
bool hasText(const ElementFacts& f) { return f.interfaces & platform::kTextInterface; }
// Must agree with the three sources valueOf reads from; a source missing here would stay
// unreachable under "AXValue".
bool hasValue(const ElementFacts& f) {
  return (f.interfaces & (platform::kTextInterface | platform::kValueInterface)) || isCheckedRole(f);
}

// Empty text is still a value; only a failed read gives nothing.
std::optional<ElementValue> optionalText(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return ElementValue{std::move(*text)};
}

// The lookup is by exact name, case included. A new attribute needs only a row here, with nullptr
// as its last entry if it cannot be set.
const AttributeRow kAttributes[] = {
    {"AXRole", always, [](const ElementFacts& f) { return std::optional<ElementValue>{{scriptRoleName(f.role)}}; }, nullptr},
    {"AXTitle", always, [](const ElementFacts& f) { return optionalText(f.bus.name(f.element)); }, nullptr},
    {"AXDescription", always, [](const ElementFacts& f) { return optionalText(f.bus.description(f.element)); }, nullptr},
    {"AXParent", notApplication,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto parent = f.bus.parent(f.element)) return ElementValue{std::move(parent)};
       return std::nullopt;
     },
     nullptr},
    {"AXChildren", always, [](const ElementFacts& f) { return listValue(f.bus.children(f.element)); }, nullptr},
    {"AXWindows", isApplication, [](const ElementFacts& f) { return listValue(windowsOf(f)); }, nullptr},
    {"AXFocusedWindow", isApplication,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto window = activeWindowOf(f)) return ElementValue{std::move(window)};
       return std::nullopt;
     },
     nullptr},
    {"AXMainWindow", isApplication,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       // The same answer as AXFocusedWindow: the bus side knows a single active window.
       if (auto window = activeWindowOf(f)) return ElementValue{std::move(window)};
       return std::nullopt;
     },
     nullptr},
    {"AXFocusedUIElement", isApplication,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto focused = focusedElementOf(f)) return ElementValue{std::move(focused)};
       return std::nullopt;
     },
     nullptr},
    {"AXPosition", hasComponent,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto r = f.bus.extents(f.element)) return ElementValue{platform::Point{r->x, r->y}};
       return std::nullopt;
     },
     [](const ElementFacts& f, const ElementValue& value) {
       auto* p = single(value).as<platform::Point>();
       return p && f.bus.setPosition(f.element, *p);
     }},
    {"AXSize", hasComponent,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto r = f.bus.extents(f.element)) return ElementValue{ElementSize{r->width, r->height}};
       return std::nullopt;
     },
     [](const ElementFacts& f, const ElementValue& value) {
       auto* s = single(value).as<ElementSize>();
       return s && f.bus.setSize(f.element, s->width, s->height);
     }},
    {"AXFrame", hasComponent,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto r = f.bus.extents(f.element)) return ElementValue{*r};
       return std::nullopt;
     },
     nullptr},
    {"AXEnabled", always, [](const ElementFacts& f) { return stateValue(f, "enabled"); }, nullptr},
    {"AXFocused", always, [](const ElementFacts& f) { return stateValue(f, "focused"); },
     // Focus can be given, not taken away.
     [](const ElementFacts& f, const ElementValue& value) {
       // Zero, false or a value that is not a number returns false without touching the focus.
       auto on = numberOf(single(value));
       return on && *on != 0 && (f.interfaces & platform::kComponentInterface) && f.bus.grabFocus(f.element);
     }},
    {"AXSelected", always, [](const ElementFacts& f) { return stateValue(f, "selected"); }, nullptr},
    {"AXValue", hasValue, valueOf, setValueOf},
    {"AXSelectedText", hasText,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       // Two reads: the selected range, then the text in it. Without a range there is no value,
       // which differs from an empty text.
       auto range = f.bus.selection(f.element);
       if (!range) return std::nullopt;
       return optionalText(f.bus.textInRange(f.element, *range));
     },
     nullptr},
    {"AXSelectedTextRange", hasText,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto range = f.bus.selection(f.element)) return ElementValue{*range};
       return std::nullopt;
     },
     [](const ElementFacts& f, const ElementValue& value) {
       auto* range = single(value).as<platform::TextRange>();
       return range && f.bus.setSelection(f.element, *range);
     }},
    {"AXNumberOfCharacters", hasText,
     [](const ElementFacts& f) -> std::optional<ElementValue> {
       if (auto count = f.bus.characterCount(f.element)) return ElementValue{*count};
       return std::nullopt;
     },
     nullptr},
};

// There is no has function, because both rows need the text interface; the callers test that once
// with hasText.
struct ParameterizedRow {
  std::string_view name;
  std::optional<ElementValue> (*read)(const ElementFacts& f, platform::TextRange range);
};

const ParameterizedRow kParameterized[] = {
    {"AXStringForRange", [](const ElementFacts& f, platform::TextRange range) { return optionalText(f.bus.textInRange(f.element, range)); }},
    {"AXBoundsForRange",
     [](const ElementFacts& f, platform::TextRange range) -> std::optional<ElementValue> {
       if (auto r = f.bus.boundsOfRange(f.element, range)) return ElementValue{*r};
       return std::nullopt;
     }},
};

struct ActionName {
  std::string_view script;
  std::string_view bus[4];  // in order of preference; empty entries end the list
};

// "activate" stands in two rows on purpose of the lookup: an element offering "click" and
// "activate" clicks for AXPress and activates for AXConfirm, while one offering only "activate"
// lists both names and does the same for either.
const ActionName kActions[] = {
    {"AXPress", {"click", "press", "activate", "toggle"}},
    {"AXShowMenu", {"showmenu", "show menu", "popup", "menu"}},
    {"AXConfirm", {"activate"}},
    {"AXIncrement", {"increment"}},
    {"AXDecrement", {"decrement"}},
    {"AXCancel", {"cancel"}},
};

}  // namespace

std::string scriptRoleName(std::string_view busRole) {
  for (const auto& row : kRoleNames)
    if (row.bus == busRole) return std::string(row.script);
  // Spaces, hyphens and underscores are dropped and the next character is raised; other characters
  // keep their case. "radio button" gives "AXRadioButton", and an empty role gives just "AX".
  std::string name = "AX";
  bool wordStart = true;
  for (char c : busRole) {
    if (c == ' ' || c == '-' || c == '_') {
      wordStart = true;
      continue;
    }
    name += wordStart ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return name;
}

std::optional<ElementFacts> elementFacts(AccessibilityBus& bus, const Accessible& element) {
  // The role read doubles as the test of whether the element still answers; the interfaces are
  // asked for only after it succeeds.
  auto role = bus.roleName(element);
  if (!role) return std::nullopt;
  // The facts hold references to the bus and the element, so they must not outlive either.
  return ElementFacts{bus, element, bus.interfaces(element), std::move(*role)};
}

// To read several attributes of one element, call elementFacts once and then this overload for
// each name; the overload below reads the facts anew on every call.
std::optional<ElementValue> attributeValue(const ElementFacts& facts, std::string_view name) {
  const auto* row = std::ranges::find(kAttributes, name, &AttributeRow::name);
  if (row == std::end(kAttributes) || !row->has(facts)) return std::nullopt;
  return row->read(facts);
}

std::optional<ElementValue> attributeValue(AccessibilityBus& bus, const Accessible& element, std::string_view name) {
  // A name no element has costs no read.
  if (std::ranges::find(kAttributes, name, &AttributeRow::name) == std::end(kAttributes)) return std::nullopt;
  auto facts = elementFacts(bus, element);
  return facts ? attributeValue(*facts, name) : std::nullopt;
}

bool setAttributeValue(AccessibilityBus& bus, const Accessible& element, std::string_view name,
                       const ElementValue& value) {
  const auto* row = std::ranges::find(kAttributes, name, &AttributeRow::name);
  // Unknown and read-only names are refused before elementFacts, so they cost no bus call.
  if (row == std::end(kAttributes) || !row->set) return false;
  auto facts = elementFacts(bus, element);
  return facts && row->has(*facts) && row->set(*facts, value);
}

// Nothing means the element is gone; an element without the text interface gives an empty list.
std::optional<std::vector<std::string>> parameterizedAttributeNames(AccessibilityBus& bus, const Accessible& element) {
  auto facts = elementFacts(bus, element);
  if (!facts) return std::nullopt;
  std::vector<std::string> names;
  if (hasText(*facts))
    for (const auto& row : kParameterized) names.emplace_back(row.name);
  return names;
}

std::optional<ElementValue> parameterizedAttributeValue(AccessibilityBus& bus, const Accessible& element,
                                                        std::string_view name, const ElementValue& parameter) {
  const auto* row = std::ranges::find(kParameterized, name, &ParameterizedRow::name);
  const auto* range = single(parameter).as<platform::TextRange>();
  // Both the name and the kind of parameter are settled before the first bus call.
  if (row == std::end(kParameterized) || !range) return std::nullopt;
  auto facts = elementFacts(bus, element);
  if (!facts || !hasText(*facts)) return std::nullopt;
  return row->read(*facts, *range);
}

// Script names come first, in table order, followed by the unnamed actions in bus order. An
// element offering "expand" and "activate" gives "AXPress", "AXConfirm", "expand".
std::vector<std::string> actionNames(AccessibilityBus& bus, const Accessible& element) {
  const auto busNames = bus.actionNames(element);
  std::vector<std::string> names;
  for (const auto& row : kActions)
    if (std::ranges::any_of(row.bus, [&](std::string_view b) { return !b.empty() && std::ranges::find(busNames, b) != busNames.end(); }))
      names.emplace_back(row.script);
  // The comparison covers all four slots of a row, including the unused empty ones, so an action
  // with an empty name is dropped too.
  for (const auto& busName : busNames)
    if (std::ranges::none_of(kActions, [&](const ActionName& row) { return std::ranges::find(row.bus, busName) != std::end(row.bus); }))
      names.push_back(busName);
  return names;
}

// A name from the table runs the first of its bus actions that the element offers: with "press"
// and "toggle" on offer, AXPress does "press". Any other name is taken as a bus name, so "click"
// works directly when the element offers it.
bool performAction(AccessibilityBus& bus, const Accessible& element, std::string_view name) {
  const auto busNames = bus.actionNames(element);
  if (const auto* row = std::ranges::find(kActions, name, &ActionName::script); row != std::end(kActions)) {
    for (std::string_view b : row->bus)
      if (!b.empty() && std::ranges::find(busNames, b) != busNames.end()) return bus.doAction(element, b);
    // A script name from the table is not tried as a bus name as well.
    return false;
  }
  return std::ranges::find(busNames, name) != busNames.end() && bus.doAction(element, name);
}

namespace {

// A notification may have several rows, any of which raises it. The first detail separates gaining
// a state from losing it: focus events count only with 1, and the "showing" state of a menu means
// opened with 1 and closed with 0. The rows that name a role make the receiver read the source's
// role for each such event.
const NotificationEvent kNotificationEvents[] = {
    {"AXFocusedUIElementChanged", "object:state-changed:focused", 1},
    {"AXFocusedWindowChanged", "window:activate"},
    {"AXWindowCreated", "window:create"},
    {"AXUIElementDestroyed", "object:state-changed:defunct", 1},
    {"AXUIElementDestroyed", "object:children-changed:remove", std::nullopt, {}, true},
    {"AXValueChanged", "object:text-changed"},
    {"AXValueChanged", "object:property-change:accessible-value"},
    {"AXTitleChanged", "object:property-change:accessible-name"},
    {"AXSelectedTextChanged", "object:text-selection-changed"},
    {"AXMenuOpened", "object:state-changed:showing", 1, "menu"},
    {"AXMenuClosed", "object:state-changed:showing", 0, "menu"},
};

}  // namespace

// The table has static storage, so the span and the string views in its rows stay valid for the
// whole run.
std::span<const NotificationEvent> notificationEvents() { return kNotificationEvents; }

}  // namespace quillet::elements
