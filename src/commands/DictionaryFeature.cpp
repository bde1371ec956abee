// The script's dictionary in the runtime: the store kept in the user defaults, its settings key,
// its commands and list commands, loaded at start-up and saved at quit.

#include "core/CommandRegistry.h"
#include "commands/CommandSettings.h"
#include "commands/DictionaryStore.h"
#include "core/AppletBundle.h"
#include "core/Feature.h"
#include "core/Lifecycle.h"

namespace quillet {

void installDictionary(FeatureServices& services) {
  auto& store = services.components.make<DictionaryStore>(services.userDefaults, services.log);
  services.settings.addRows(dictionaryStoreSettingsRows(), store);
  services.commands.addFamily(dictCommands(), store);
  services.commands.addFamily(listCommands(), store);
  services.lifecycle.addLaunchStep([&store] { store.loadFromDefaults(); });
  // Without the save, the store's destructor drops the journal too: a clean quit with
  // "savedict" 0 leaves the user defaults as they were.
  services.lifecycle.addQuitStep([&store] {
    if (store.save_scriptVarDic) store.saveToDefaults();
  });
}

}  // namespace quillet
