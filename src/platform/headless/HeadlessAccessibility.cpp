#include "platform/headless/HeadlessAccessibility.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "library/ValueJson.h"

namespace quillet::platform::headless {
namespace {

using nlohmann::json;

std::shared_ptr<HeadlessAccessible> objectFromJson(const json& j, int64_t processIdentifier, std::string path,
                                                   const std::shared_ptr<const HeadlessAccessible>& parent, int depth) {
  if (!j.is_object()) throw json::type_error::create(302, "an element must be an object", &j);
  if (depth > 1024) throw json::out_of_range::create(406, "the element tree is too deep", &j);
  auto object = std::make_shared<HeadlessAccessible>();
  object->processIdentifier = processIdentifier;
  object->path = std::move(path);
  object->parent = parent;
  if (j.contains("link")) {
    object->link = j.at("link").get<std::string>();
    return object;
  }
  object->role = optionalText(j, "role");
  object->name = optionalText(j, "name");
  object->description = optionalText(j, "description");
  object->states = j.value("states", std::vector<std::string>{});
  if (j.contains("frame")) {
    const auto& f = j.at("frame");
    object->frame = Rect{f.at(0).get<double>(), f.at(1).get<double>(), f.at(2).get<double>(), f.at(3).get<double>()};
  }
  object->text = optionalText(j, "text");
  if (j.contains("selection"))
    object->selection = {j["selection"].at(0).get<int64_t>(), j["selection"].at(1).get<int64_t>()};
  object->editable = j.value("editable", false);
  if (j.contains("value") && !j["value"].is_null()) object->value = j["value"].get<double>();
  object->actions = j.value("actions", std::vector<std::string>{});
  if (j.contains("children"))
    for (const auto& child : j.at("children"))
      object->children.push_back(objectFromJson(child, processIdentifier,
                                                object->path + "/" + std::to_string(object->children.size()),
                                                object, depth + 1));
  return object;
}

// Handles can keep any object of a dropped tree in memory, so every descendant is marked, not just
// the root.
void markGone(HeadlessAccessible& object) {
  object.gone = true;
  for (auto& child : object.children) markGone(*child);
}

// The live object behind a handle: nothing when it is gone or not one of ours. The bus owns
// every object; handles give out a read-only view of them.
HeadlessAccessible* live(const Accessible& object) {
  auto* ours = dynamic_cast<const HeadlessAccessible*>(&object);
  if (!ours || ours->gone) return nullptr;
  // The objects are created non-const by make_shared, so changing them through this cast is well
  // defined.
  return const_cast<HeadlessAccessible*>(ours);
}

// Counts code points, not bytes: "é" in its single-code-point form is one character but two bytes.
int64_t characters(const std::string& text) { return g_utf8_strlen(text.c_str(), gssize(text.size())); }

// The range within the text, or nothing when it reaches outside.
std::optional<std::pair<size_t, size_t>> byteSpan(const std::string& text, TextRange range) {
  const int64_t count = characters(text);
  // Subtracting from count avoids the overflow that location + length could cause. An empty range
  // at the very end passes.
  if (range.location < 0 || range.length < 0 || range.location > count || range.length > count - range.location)
    return std::nullopt;
  const char* begin = g_utf8_offset_to_pointer(text.c_str(), glong(range.location));
  const char* end = g_utf8_offset_to_pointer(begin, glong(range.length));
  // Gives the byte offset and the byte length. For "aéb" with location 1 and length 1, begin is at
  // byte 1 and end at byte 3, so the pair is {1, 2}.
  return std::pair{size_t(begin - text.c_str()), size_t(end - begin)};
}

// Each character is drawn 8 wide, on one line the height of the object.
constexpr double kCharacterWidth = 8;

}  // namespace

// Handles may outlive the bus; marking their objects makes live refuse them afterwards.
HeadlessAccessibilityBus::~HeadlessAccessibilityBus() {
  for (auto& [pid, root] : applications_) markGone(*root);
}

void HeadlessAccessibilityBus::setApplication(int64_t processIdentifier, const json* tree) {
  // Built before the old tree is touched, so a tree that throws leaves the current one in place.
  std::shared_ptr<HeadlessAccessible> root = tree ? objectFromJson(*tree, processIdentifier, "", nullptr, 0) : nullptr;
  if (auto old = applications_.find(processIdentifier); old != applications_.end()) {
    markGone(*old->second);
    applications_.erase(old);
  }
  if (root) applications_[processIdentifier] = std::move(root);
}

AccessibleRef HeadlessAccessibilityBus::object(int64_t processIdentifier, std::string_view path) {
  auto found = applications_.find(processIdentifier);
  if (found == applications_.end()) return nullptr;
  std::shared_ptr<HeadlessAccessible> at = found->second;
  // Goes down one child per round: for "/0/2" the rest is "0/2", then "2". The loop ends when the
  // object's path equals the whole path asked for.
  while (at && at->path != path) {
    if (!path.starts_with(at->path + "/")) return nullptr;
    const std::string_view rest = path.substr(at->path.size() + 1);
    // Text that is no number becomes index 0, but the path of that child then fails to match, so
    // "/x" still finds nothing.
    const size_t index = size_t(std::atoll(std::string(rest.substr(0, rest.find('/'))).c_str()));
    at = index < at->children.size() ? at->children[index] : nullptr;
  }
  return at;
}

bool HeadlessAccessibilityBus::raise(const AccessibleEvent& event) {
  // A source whose tree was replaced has no process here, so its events are not handed on.
  const auto pid = event.source ? processIdentifier(*event.source) : std::nullopt;
  const bool typeListened = std::ranges::any_of(listenedTypes_, [&](const std::string& type) {
    // A listened type also covers its subtypes: "a:b" matches "a:b:c" but not "a:bc".
    return event.type == type || event.type.starts_with(type + ":");
  });
  if (!pid || !typeListened || std::ranges::find(listenedProcesses_, *pid) == listenedProcesses_.end() || !onEvent)
    return false;
  onEvent(event);
  return true;
}

AccessibleRef HeadlessAccessibilityBus::application(int64_t processIdentifier) {
  auto found = applications_.find(processIdentifier);
  return found == applications_.end() ? nullptr : found->second;
}

std::string HeadlessAccessibilityBus::identity(const Accessible& object) {
  auto* ours = dynamic_cast<const HeadlessAccessible*>(&object);
  // Process and path, such as "42:/0/2". It still works for a gone object, and an object at the
  // same place in a newer tree of that process has the same identity.
  return ours ? std::to_string(ours->processIdentifier) + ":" + ours->path : std::string();
}

std::optional<int64_t> HeadlessAccessibilityBus::processIdentifier(const Accessible& object) {
  if (auto* o = live(object)) return o->processIdentifier;
  return std::nullopt;
}

std::optional<std::string> HeadlessAccessibilityBus::roleName(const Accessible& object) {
  if (auto* o = live(object)) return o->role;
  return std::nullopt;
}

std::optional<std::string> HeadlessAccessibilityBus::name(const Accessible& object) {
  if (auto* o = live(object)) return o->name;
  return std::nullopt;
}

std::optional<std::string> HeadlessAccessibilityBus::description(const Accessible& object) {
  if (auto* o = live(object)) return o->description;
  return std::nullopt;
}

AccessibleRef HeadlessAccessibilityBus::parent(const Accessible& object) {
  auto* o = live(object);
  return o ? o->parent.lock() : nullptr;
}

std::optional<std::vector<AccessibleRef>> HeadlessAccessibilityBus::children(const Accessible& object) {
  auto* o = live(object);
  if (!o) return std::nullopt;
  std::vector<AccessibleRef> children;
  for (const auto& child : o->children) {
    if (!child->link)
      children.push_back(child);
    else if (auto linked = this->object(child->processIdentifier, *child->link))
      children.push_back(std::move(linked));
  }
  return children;
}

std::optional<std::vector<std::string>> HeadlessAccessibilityBus::states(const Accessible& object) {
  if (auto* o = live(object)) return o->states;
  return std::nullopt;
}

unsigned HeadlessAccessibilityBus::interfaces(const Accessible& object) {
  auto* o = live(object);
  if (!o) return 0;
  // The bits follow from which fields the tree gave, and the setters test the same fields.
  // Editable counts only together with text.
  unsigned bits = 0;
  if (o->frame) bits |= kComponentInterface;
  if (o->text) bits |= kTextInterface;
  if (o->text && o->editable) bits |= kEditableTextInterface;
  if (o->value) bits |= kValueInterface;
  if (!o->actions.empty()) bits |= kActionInterface;
  return bits;
}

std::optional<Rect> HeadlessAccessibilityBus::extents(const Accessible& object) {
  if (auto* o = live(object)) return o->frame;
  return std::nullopt;
}

bool HeadlessAccessibilityBus::setPosition(const Accessible& object, Point position) {
  auto* o = live(object);
  if (!o || !o->frame) return false;
  o->frame->x = position.x;
  o->frame->y = position.y;
  return true;
}

bool HeadlessAccessibilityBus::setSize(const Accessible& object, double width, double height) {
  auto* o = live(object);
  if (!o || !o->frame) return false;
  o->frame->width = width;
  o->frame->height = height;
  return true;
}

bool HeadlessAccessibilityBus::grabFocus(const Accessible& object) {
  auto* o = live(object);
  if (!o || !o->frame) return false;
  // Focus is unique across all processes, so the state is removed from every tree before the
  // target gets it. A refused request has returned by now and leaves the focus where it was.
  for (auto& [pid, root] : applications_) {
    std::vector<HeadlessAccessible*> pending{root.get()};
    while (!pending.empty()) {
      HeadlessAccessible* each = pending.back();
      pending.pop_back();
      std::erase(each->states, "focused");
      for (auto& child : each->children) pending.push_back(child.get());
    }
  }
  o->states.push_back("focused");
  return true;
}

std::optional<int64_t> HeadlessAccessibilityBus::characterCount(const Accessible& object) {
  auto* o = live(object);
  if (!o || !o->text) return std::nullopt;
  return characters(*o->text);
}

std::optional<std::string> HeadlessAccessibilityBus::textInRange(const Accessible& object, TextRange range) {
  auto* o = live(object);
  if (!o || !o->text) return std::nullopt;
  auto span = byteSpan(*o->text, range);
  if (!span) return std::nullopt;
  // The span is in bytes, as substr needs, and starts and ends on character boundaries.
  return o->text->substr(span->first, span->second);
}

std::optional<TextRange> HeadlessAccessibilityBus::selection(const Accessible& object) {
  auto* o = live(object);
  if (!o || !o->text) return std::nullopt;
  return o->selection;
}

bool HeadlessAccessibilityBus::setSelection(const Accessible& object, TextRange range) {
  auto* o = live(object);
  // A range reaching outside the text is refused and the old selection stays.
  if (!o || !o->text || !byteSpan(*o->text, range)) return false;
  o->selection = range;
  return true;
}

std::optional<Rect> HeadlessAccessibilityBus::boundsOfRange(const Accessible& object, TextRange range) {
  auto* o = live(object);
  if (!o || !o->text || !o->frame || !byteSpan(*o->text, range)) return std::nullopt;
  // With the frame at x 100, location 3 and length 2 give x 124 and width 16. The result is not
  // clipped to the frame's width.
  return Rect{o->frame->x + kCharacterWidth * double(range.location), o->frame->y,
              kCharacterWidth * double(range.length), o->frame->height};
}

bool HeadlessAccessibilityBus::setText(const Accessible& object, std::string_view text) {
  auto* o = live(object);
  if (!o || !o->text || !o->editable) return false;
  o->text = std::string(text);
  // Puts an empty selection after the last character, counted in the new text; the old range might
  // reach past its end.
  o->selection = {characters(*o->text), 0};
  return true;
}

std::optional<double> HeadlessAccessibilityBus::value(const Accessible& object) {
  if (auto* o = live(object)) return o->value;
  return std::nullopt;
}

bool HeadlessAccessibilityBus::setValue(const Accessible& object, double value) {
  auto* o = live(object);
  // Only an object that was given a value can have it changed; this does not add one.
  if (!o || !o->value) return false;
  o->value = value;
  return true;
}

std::vector<std::string> HeadlessAccessibilityBus::actionNames(const Accessible& object) {
  if (auto* o = live(object)) return o->actions;
  return {};
}

bool HeadlessAccessibilityBus::doAction(const Accessible& object, std::string_view name) {
  auto* o = live(object);
  if (!o || std::ranges::find(o->actions, name) == o->actions.end()) return false;
  // The action is only recorded, as in "42:/0/2 press"; the tree stays as it is.
  performed_.push_back(identity(object) + " " + std::string(name));
  return true;
}

}  // namespace quillet::platform::headless
