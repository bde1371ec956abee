// The broadcast subscriptions in the control channel's state.

#include <nlohmann/json.hpp>

#include "app/ControlChannel.h"
#include "core/HollyhockAppDelegate.h"
#include "platform/Platform.h"
#include "events/SystemBroadcasts.h"

namespace quillet {
namespace {

using nlohmann::json;
void broadcastsState(HollyhockAppDelegate& app, json& state) {
  // The key is written even when there is no array: it then holds null, which a reader can tell
  // apart from the [] of an array with no entries.
  const auto& keys = app.broadcasts().scNotificationKeyArray();
  state["scNotificationKeys"] = keys ? json(*keys) : json(nullptr);
}

const StateContributor kState[] = {broadcastsState};

}  // namespace

std::span<const StateContributor> broadcastStateContributors() { return kState; }

}  // namespace quillet
