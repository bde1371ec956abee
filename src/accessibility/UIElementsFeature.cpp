// Scripting other applications' interfaces: the UI element layer and its commands, the
// accessibility notifications, and keys and mouse made up for the script.

#include <nlohmann/json.hpp>

#include "accessibility/AXNotifications.h"
#include "accessibility/InputSynthesisCommands.h"
#include "accessibility/InputSynthesizer.h"
#include "accessibility/UIElementCommands.h"
#include "accessibility/UIElementLayer.h"
#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

using nlohmann::json;

const SettingsRowFor<AXNotifications> kNotificationRows[] = {
    {150, "axnotificationlist", K::RecordList,
     [](AXNotifications& n, const ScriptValue& v, const ScriptRecord&) { n.setAXNotificationList(v); }},
};

// "axNotifications": {"settings":[application keys], "registrations":{key:[[notification,
// element identity], …]}}.
void notificationsState(AXNotifications& notifications, json& state) {
  // Made as an explicit array so that no settings gives [] in the state, where a default json
  // value would give null.
  json keys = json::array();
  for (const auto& [key, list] : notifications.settings()) keys.push_back(key);
  json registrations = json::object();
  // An application with no registrations still gets its key, with an empty array. The pairs must
  // be collected in an array: on a json object, push_back with a string and a value would add a
  // member instead of a pair.
  for (const auto& [key, watched] : notifications.watched()) {
    json pairs = json::array();
    for (const auto& [name, element] : watched.registrations) pairs.push_back({name, notifications.identity(element)});
    registrations[key] = std::move(pairs);
  }
  state["axNotifications"] = {{"settings", keys}, {"registrations", registrations}};
}

const StateContributorFor<AXNotifications> kNotificationState[] = {notificationsState};

constexpr HandlerEntry kAXNotificationHandlers[] = {
    {"doAX<notification>", "application", "",
     "an accessibility notification of \"axnotificationlist\" (doAXTitleChanged, doAXValueChanged, ...)"},
};

}  // namespace

void installUIElements(FeatureServices& services) {
  if (!services.offered.keyNames) throw std::logic_error("key synthesis installed before the hot keys' key names");
  auto& synthesizer = services.components.make<InputSynthesizer>(services.platform.synthesis.get(), services.appRecords,
                                                                 *services.offered.keyNames);
  services.commands.addFamily(inputSynthesisCommands(), synthesizer);
  auto& layer = services.components.make<UIElementLayer>(services.platform.accessibility.get(), services.appRecords,
                                                         synthesizer);
  services.commands.addFamily(uiElementCommands(), layer);
  services.offered.savedText = [&layer](std::string_view name) -> std::optional<std::string> {
    const auto saved = layer.targetUIElementDic().find(std::string(name));
    if (saved == layer.targetUIElementDic().end()) return std::nullopt;
    if (const auto* text = saved->second.as<std::string>()) return *text;
    return std::nullopt;
  };
  auto& notifications = services.components.make<AXNotifications>(
      services.platform.accessibility.get(), *services.platform.workspace, services.appRecords, layer, services.calls);
  services.settings.addRows(std::span<const SettingsRowFor<AXNotifications>>(kNotificationRows), notifications);
  services.control.addStateContributors(kNotificationState, notifications);
  services.handlers.addEntries(kAXNotificationHandlers);
  services.platform.workspaceCenter->addObserver(
      "NSWorkspaceDidLaunchApplicationNotification", [&notifications](const platform::BroadcastNotification& n) {
        if (n.application) notifications.didLaunchApplication(*n.application);
      });
}

}  // namespace quillet
