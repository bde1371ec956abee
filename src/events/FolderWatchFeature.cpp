// The folder watch in the runtime: its settings keys, and what it watches in the control
// channel's state.

#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "events/EventSettings.h"
#include "events/FolderWatch.h"

namespace quillet {
namespace {

using nlohmann::json;

void watchState(FolderWatch& watch, json& state) {
  state["watch"] = watch.isWatching()
                       ? json{{"folders", watch.watchedFolders()}, {"directories", watch.watchedDirectoryCount()}}
                       : json(nullptr);
}

const StateContributorFor<FolderWatch> kFolderWatchState[] = {watchState};

constexpr HandlerEntry kFolderWatchHandlers[] = {
    {"doFSEvent", "paths", "", "files changed in a folder of \"fseventfolderlist\" (batched for 1 s)"},
};

}  // namespace

void installFolderWatch(FeatureServices& services) {
  auto& watch = services.components.make<FolderWatch>(services.calls, services.log);
  services.settings.addRows(folderWatchSettingsRows(), watch);
  services.control.addStateContributors(kFolderWatchState, watch);
  services.handlers.addEntries(kFolderWatchHandlers);
}

}  // namespace quillet
