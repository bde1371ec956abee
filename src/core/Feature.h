#pragma once
// How a feature joins the runtime: its install function makes its component from the services
// it uses, adds the component's settings rows, the handlers it raises, command families, control operations, state
// parts and launch and quit steps, and hands the component to the hub, which owns it.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace quillet {

namespace platform {
struct Platform;
}

class AppRecords;
class CommandRegistry;
class ControlRegistry;
class Diagnostics;
class HandlerCallService;
class HandlerCatalogue;
class KeyNames;
class Lifecycle;
class SettingsInterpreter;
class SystemLog;
class UserDefaults;
struct AppletBundle;

// The components of the features, found by their type and destroyed in the reverse order of
// their making.
class FeatureComponents {
public:
  FeatureComponents() = default;
  FeatureComponents(const FeatureComponents&) = delete;
  FeatureComponents& operator=(const FeatureComponents&) = delete;
  ~FeatureComponents() {
    while (!owned_.empty()) owned_.pop_back();
  }

  // Throws std::logic_error when a component of that type is there already.
  template <class Component, class... Args>
  Component& make(Args&&... args) {
    if (findOwned(typeid(Component))) throw std::logic_error("a feature component was made twice");
    Component* component;
    if constexpr (std::is_aggregate_v<Component>)
      component = new Component{std::forward<Args>(args)...};
    else
      component = new Component(std::forward<Args>(args)...);
    owned_.push_back({typeid(Component), Owned(component, [](void* p) { delete static_cast<Component*>(p); })});
    return *component;
  }

  // Throws std::logic_error when no feature made one.
  template <class Component>
  Component& get() const {
    void* found = findOwned(typeid(Component));
    if (!found) throw std::logic_error("no feature made that component");
    return *static_cast<Component*>(found);
  }

private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Entry {
    std::type_index type;
    Owned component;
  };
  void* findOwned(std::type_index type) const {
    for (const auto& entry : owned_)
      if (entry.type == type) return entry.component.get();
    return nullptr;
  }
  std::vector<Entry> owned_;
};

// What one feature offers the others, through the hub rather than through each other's
// components: the feature that offers an entry sets it when it installs, before the features that
// take it (the order of the hub's list).
struct OfferedServices {
  // The hot keys' names of keys, that key synthesis types with.
  KeyNames* keyNames = nullptr;
  // The text kept under a name among the saved UI elements, for the definition look-up.
  std::function<std::optional<std::string>(std::string_view name)> savedText;
};

// What an install function is given.
struct FeatureServices {
  // Every handler call a feature makes goes through calls; the handlers it raises are added to
  // handlers.
  HandlerCallService& calls;
  HandlerCatalogue& handlers;
  SystemLog& log;
  Diagnostics& diagnostics;
  AppRecords& appRecords;
  Lifecycle& lifecycle;
  const AppletBundle& bundle;
  platform::Platform& platform;
  SettingsInterpreter& settings;
  CommandRegistry& commands;
  ControlRegistry& control;
  FeatureComponents& components;
  // The applet's user defaults, made by the hub: the dictionary store and the saved window frames
  // live in them.
  UserDefaults& userDefaults;
  OfferedServices& offered;
};

using InstallFeature = void (*)(FeatureServices& services);

}  // namespace quillet
