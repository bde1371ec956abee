// System broadcasts in the runtime: the settings keys that subscribe to them, and the
// subscriptions in the control channel's state.

#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "events/EventSettings.h"
#include "events/SystemBroadcasts.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using nlohmann::json;

void broadcastsState(SystemBroadcasts& broadcasts, json& state) {
  const auto& keys = broadcasts.scNotificationKeyArray();
  state["scNotificationKeys"] = keys ? json(*keys) : json(nullptr);
}

const StateContributorFor<SystemBroadcasts> kBroadcastState[] = {broadcastsState};

constexpr HandlerEntry kBroadcastHandlers[] = {
    {"do<notification>", "name, object, userInfo", "",
     "a broadcast of \"nsdistributednotificationlist\" or \"nsworkspacenotificationlist\""},
    {"do<key>", "value", "", "a dynamic-store key of \"scnotificationlist\" changed"},
};

}  // namespace

void installBroadcasts(FeatureServices& services) {
  auto& platform = services.platform;
  auto& broadcasts = services.components.make<SystemBroadcasts>(
      services.calls, services.appRecords, platform.workspaceCenter.get(), platform.distributedCenter.get(),
      platform.dynamicStore.get());
  services.settings.addRows(broadcastSettingsRows(), broadcasts);
  services.control.addStateContributors(kBroadcastState, broadcasts);
  services.handlers.addEntries(kBroadcastHandlers,
                               [&broadcasts](std::string_view handler) { return broadcasts.callsHandler(handler); });
}

}  // namespace quillet
