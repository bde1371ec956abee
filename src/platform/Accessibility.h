#pragma once
// Other applications' user interfaces as the accessibility bus shows them: per application a tree
// of accessible objects, each with a role, a name, a description, states, a frame on screen, and
// the interfaces it implements (text, editable text, a numeric value, actions). The names a
// script uses for them are the runtime's business; this layer speaks the bus's own terms.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Geometry.h"

namespace quillet::platform {

// An accessible object of some process, held by reference. Two handles of one object have the
// same identity().
class Accessible {
public:
  virtual ~Accessible() = default;
};
using AccessibleRef = std::shared_ptr<const Accessible>;

// A stretch of text in characters.
struct TextRange {
  int64_t location = 0, length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The interfaces an object implements, as bits.
enum AccessibleInterface : unsigned {
  kComponentInterface = 1,
  kTextInterface = 2,
  kEditableTextInterface = 4,
  kValueInterface = 8,
  kActionInterface = 16,
};

// Something that happened to an object: the event's type as the bus names it
// ("object:state-changed:focused", "window:create", ...), its first detail (for a state change,
// 1 when the state came on and 0 when it went off), and for a removal of children the child.
struct AccessibleEvent {
  std::string type;
  AccessibleRef source;
  int64_t detail1 = 0;
  AccessibleRef child;
};

// Every call answers on the main thread within a short time: an object that is gone, or whose
// application does not answer in time, reads as nothing (false for changes), never blocks.
class AccessibilityBus {
public:
  virtual ~AccessibilityBus() = default;

  // The application object of a process; nothing when the process shows none.
  virtual AccessibleRef application(int64_t processIdentifier) = 0;
  // The owner's bus name and the object's path: equal for two handles of one object.
  virtual std::string identity(const Accessible& object) = 0;
  virtual std::optional<int64_t> processIdentifier(const Accessible& object) = 0;

  // The role's name on the bus, such as "push button" or "frame".
  virtual std::optional<std::string> roleName(const Accessible& object) = 0;
  virtual std::optional<std::string> name(const Accessible& object) = 0;
  virtual std::optional<std::string> description(const Accessible& object) = 0;
  // Nothing at an application object (the desktop above it is not part of any application).
  virtual AccessibleRef parent(const Accessible& object) = 0;
  virtual std::optional<std::vector<AccessibleRef>> children(const Accessible& object) = 0;
  // The names of the states it is in, such as "enabled", "focused", "selected", "checked".
  virtual std::optional<std::vector<std::string>> states(const Accessible& object) = 0;
  virtual unsigned interfaces(const Accessible& object) = 0;

  // Component: the frame in global coordinates, top-left origin.
  virtual std::optional<Rect> extents(const Accessible& object) = 0;
  virtual bool setPosition(const Accessible& object, Point position) = 0;
  virtual bool setSize(const Accessible& object, double width, double height) = 0;
  virtual bool grabFocus(const Accessible& object) = 0;

  // Text.
  virtual std::optional<int64_t> characterCount(const Accessible& object) = 0;
  virtual std::optional<std::string> textInRange(const Accessible& object, TextRange range) = 0;
  // The first selection; an empty range at the caret when nothing is selected.
  virtual std::optional<TextRange> selection(const Accessible& object) = 0;
  virtual bool setSelection(const Accessible& object, TextRange range) = 0;
  virtual std::optional<Rect> boundsOfRange(const Accessible& object, TextRange range) = 0;
  // Editable text: replaces the whole contents.
  virtual bool setText(const Accessible& object, std::string_view text) = 0;

  // Value.
  virtual std::optional<double> value(const Accessible& object) = 0;
  virtual bool setValue(const Accessible& object, double value) = 0;

  // Action: the names in the object's order.
  virtual std::vector<std::string> actionNames(const Accessible& object) = 0;
  virtual bool doAction(const Accessible& object, std::string_view name) = 0;

  // Events: those of these types (a type also covers its subtypes: "object:text-changed" covers
  // "object:text-changed:insert") about objects of these processes reach onEvent, on the main
  // loop. Replaces the previous choice; nothing listed listens to nothing.
  virtual void listen(const std::vector<std::string>& types, const std::vector<int64_t>& processIdentifiers) = 0;
  std::function<void(const AccessibleEvent& event)> onEvent;
};

}  // namespace quillet::platform
