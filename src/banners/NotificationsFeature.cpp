// Banners and sounds in the runtime: their settings, state and commands.

#include <nlohmann/json.hpp>

#include "banners/NotificationCommands.h"
#include "banners/Notifications.h"
#include "banners/Sounds.h"
#include "core/AppletBundle.h"
#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

// The functions in this table capture nothing and get their Notifications object as an argument,
// so the table can be constant while installNotifications supplies the object.
const SettingsRowFor<Notifications> kBannerRows[] = {
    {20, "notificationpriority", K::Text,
     [](Notifications& notifications, const ScriptValue& v, const ScriptRecord&) {
       // The text must be exactly "Growl": "growl", another name or a number leaves the flag as it
       // was, and so cannot turn it off again either.
       if (v.isText() && v.text() == "Growl") notifications.isPostFirstGrowl = true;
     }},
};

// The banners' part of the settings in `state`, beside the core's (which comes first).
const StateContributorFor<Notifications> kBannerState[] = {
    [](Notifications& notifications, nlohmann::json& state) {
      state["settings"]["isPostFirstGrowl"] = notifications.isPostFirstGrowl;
    },
};

constexpr HandlerEntry kBannerHandlers[] = {
    {"doNotification<handler>", "record", "",
     "a banner posted with \"handler\" <handler> is clicked; the record is the one it was posted with"},
};

}  // namespace

// Each component is made before its rows and commands are added, because those are registered
// together with a reference to it. Sounds has no link to Notifications; the two share only this
// installer.
void installNotifications(FeatureServices& services) {
  auto& platform = services.platform;
  // The banner centre and the launcher are passed as plain pointers that may be null and that
  // Notifications does not own.
  auto& notifications = services.components.make<Notifications>(
      services.calls, services.appRecords, platform.banners.get(), platform.launcher.get(), services.bundle.name);
  services.settings.addRows(std::span<const SettingsRowFor<Notifications>>(kBannerRows), notifications);
  services.control.addStateContributors(kBannerState, notifications);
  services.commands.addFamily(notificationCommands(), notifications);
  services.handlers.addEntries(kBannerHandlers);
  auto& sounds = services.components.make<Sounds>(services.bundle.resourcesPath(), services.log);
  services.commands.addFamily(soundCommands(), sounds);
}

}  // namespace quillet
