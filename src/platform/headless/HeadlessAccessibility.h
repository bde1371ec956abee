#pragma once
// The accessibility bus of the headless backend: element trees set by the driver, one per
// process. Changes a script makes (text, selection, value, frame, focus) change the tree;
// performed actions are recorded. Objects of a tree that has been replaced are gone: they read as
// nothing, the way objects of a quit application do on the desktop.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Accessibility.h"

namespace quillet::platform::headless {

struct HeadlessAccessible final : Accessible {
  int64_t processIdentifier = 0;
  std::string path;  // the child positions from the application object, "/0/2"
  std::optional<std::string> role, name, description;
  std::vector<std::string> states;
  std::optional<Rect> frame;
  std::optional<std::string> text;  // with the text interface
  TextRange selection;
  bool editable = false;
  std::optional<double> value;  // with the value interface
  std::vector<std::string> actions;
  std::weak_ptr<const HeadlessAccessible> parent;
  std::vector<std::shared_ptr<HeadlessAccessible>> children;
  // A child that stands for another object of the tree, by its path: how a driver builds an
  // interface whose elements link back to their ancestors, as a broken application's may.
  std::optional<std::string> link;
  bool gone = false;
};

class HeadlessAccessibilityBus final : public AccessibilityBus {
public:
  ~HeadlessAccessibilityBus() override;

  // Replaces the application tree of the process (nothing: removes it). A tree in JSON:
  // {"role":…, "name":…, "description":…, "states":[…], "frame":[x,y,w,h], "text":…,
  //  "selection":[location,length], "editable":…, "value":…, "actions":[…], "children":[…]};
  // a child {"link":"/0"} is the object at that path, already built or not.
  // Throws nlohmann::json::exception for a tree of the wrong form.
  void setApplication(int64_t processIdentifier, const nlohmann::json* tree);
  // The object at the path ("" the application object, "/0/2" ...); nothing when there is none.
  AccessibleRef object(int64_t processIdentifier, std::string_view path);
  // Hands the event to onEvent as the desktop would: only when its type and its source's
  // process are listened to. Whether it was handed on.
  bool raise(const AccessibleEvent& event);
  // "<identity> <action>" for every action performed, in order.
  const std::vector<std::string>& performed() const { return performed_; }

  AccessibleRef application(int64_t processIdentifier) override;
  std::string identity(const Accessible& object) override;
  std::optional<int64_t> processIdentifier(const Accessible& object) override;
  std::optional<std::string> roleName(const Accessible& object) override;
  std::optional<std::string> name(const Accessible& object) override;
  std::optional<std::string> description(const Accessible& object) override;
  AccessibleRef parent(const Accessible& object) override;
  std::optional<std::vector<AccessibleRef>> children(const Accessible& object) override;
  std::optional<std::vector<std::string>> states(const Accessible& object) override;
  unsigned interfaces(const Accessible& object) override;
  std::optional<Rect> extents(const Accessible& object) override;
  bool setPosition(const Accessible& object, Point position) override;
  bool setSize(const Accessible& object, double width, double height) override;
  bool grabFocus(const Accessible& object) override;
  std::optional<int64_t> characterCount(const Accessible& object) override;
  std::optional<std::string> textInRange(const Accessible& object, TextRange range) override;
  std::optional<TextRange> selection(const Accessible& object) override;
  bool setSelection(const Accessible& object, TextRange range) override;
  std::optional<Rect> boundsOfRange(const Accessible& object, TextRange range) override;
  bool setText(const Accessible& object, std::string_view text) override;
  std::optional<double> value(const Accessible& object) override;
  bool setValue(const Accessible& object, double value) override;
  std::vector<std::string> actionNames(const Accessible& object) override;
  bool doAction(const Accessible& object, std::string_view name) override;
  void listen(const std::vector<std::string>& types, const std::vector<int64_t>& processIdentifiers) override {
    listenedTypes_ = types;
    listenedProcesses_ = processIdentifiers;
  }

private:
  std::vector<std::string> listenedTypes_;
  std::vector<int64_t> listenedProcesses_;
  std::map<int64_t, std::shared_ptr<HeadlessAccessible>> applications_;
  std::vector<std::string> performed_;
};

}  // namespace quillet::platform::headless
