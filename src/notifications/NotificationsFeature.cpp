// Banners, sounds and dictionary look-up in the runtime: their settings, state and commands.

#include <nlohmann/json.hpp>

#include "core/AppletBundle.h"
#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "notifications/DictClient.h"
#include "notifications/DictionaryLookup.h"
#include "notifications/NotificationCommands.h"
#include "notifications/Notifications.h"
#include "notifications/Sounds.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

const SettingsRowFor<Notifications> kBannerRows[] = {
    {20, "notificationpriority", K::Text,
     [](Notifications& notifications, const ScriptValue& v, const ScriptRecord&) {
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

void installNotifications(FeatureServices& services) {
  auto& platform = services.platform;
  auto& notifications = services.components.make<Notifications>(
      services.calls, services.appRecords, platform.banners.get(), platform.launcher.get(), services.bundle.name);
  services.settings.addRows(std::span<const SettingsRowFor<Notifications>>(kBannerRows), notifications);
  services.control.addStateContributors(kBannerState, notifications);
  services.commands.addFamily(notificationCommands(), notifications);
  services.handlers.addEntries(kBannerHandlers);
  auto& sounds = services.components.make<Sounds>(services.bundle.resourcesPath(), services.log);
  services.commands.addFamily(soundCommands(), sounds);
  auto& dictionary =
      services.components.make<DictionaryLookup>(platform.dictionaryPanel.get(), DictSession::portFromEnvironment());
  // The saved UI elements install later: their text is asked for at each look-up.
  dictionary.savedText = [&offered = services.offered](std::string_view name) -> std::optional<std::string> {
    return offered.savedText ? offered.savedText(name) : std::nullopt;
  };
  services.commands.addFamily(dictionaryCommands(), dictionary);
}

}  // namespace quillet
