// Broadcasts posted through the control channel (headless backend), and the subscriptions in its
// state.

#include <nlohmann/json.hpp>

#include "app/ControlChannel.h"
#include "core/HollyhockAppDelegate.h"
#include "platform/Platform.h"
#include "core/ValueJson.h"
#include "events/SystemBroadcasts.h"
#include "platform/headless/HeadlessBroadcasts.h"
#include "platform/headless/HeadlessPlatform.h"

namespace quillet {
namespace {

using nlohmann::json;
namespace hl = platform::headless;

// {"center":"distributed"|"workspace","name":…,"object":…,"userInfo":{…},"application":bundle id}:
// delivers the notification to every observer of its name, as if another program had posted it.
// "application" names an application of the headless table, the one a workspace notification
// is about.
ControlAnswer postOp(HollyhockAppDelegate& app, const json& request) {
  const std::string center = request.value("center", "");
  auto& platform = app.platform();
  auto* target = dynamic_cast<hl::HeadlessNotificationCenter*>(
      (center == "workspace" ? platform.workspaceCenter : platform.distributedCenter).get());
  if (center != "workspace" && center != "distributed")
    return ControlError{"\"center\" must be \"distributed\" or \"workspace\""};
  if (!target) return ControlError{"notifications are posted only on the headless backend"};
  const auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return ControlError{"\"name\" must be a text"};

  platform::BroadcastNotification notification{name->get<std::string>(), ScriptValue::missing(), {}, std::nullopt};
  if (auto object = request.find("object"); object != request.end() && !object->is_null()) {
    auto value = valueFromJson(*object);
    if (!value) return ControlError{"\"object\" holds no value"};
    notification.object = std::move(*value);
  }
  if (auto info = request.find("userInfo"); info != request.end()) {
    auto value = valueFromJson(*info);
    if (!value || !value->isRecord()) return ControlError{"\"userInfo\" must be a record"};
    notification.userInfo = std::move(value->record());
  }
  if (auto bundleId = request.find("application"); bundleId != request.end()) {
    if (!bundleId->is_string()) return ControlError{"\"application\" must be a bundle identifier"};
    for (const auto& running : platform.workspace->runningApplications())
      if (running.bundleIdentifier == bundleId->get<std::string>()) notification.application = running;
    if (!notification.application) return ControlError{"no application has that bundle identifier"};
  }
  return json{{"delivered", target->post(notification)}};
}

void broadcastsState(HollyhockAppDelegate& app, json& state) {
  const auto& keys = app.broadcasts().scNotificationKeyArray();
  state["scNotificationKeys"] = keys ? json(*keys) : json(nullptr);
}

const ControlOp kOps[] = {{"post", postOp}};
const StateContributor kState[] = {broadcastsState};

}  // namespace

std::span<const ControlOp> broadcastControlOps() { return kOps; }
std::span<const StateContributor> broadcastStateContributors() { return kState; }

}  // namespace quillet
