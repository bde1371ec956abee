// The definition look-up in the runtime: a DICT server's definitions, the panel that shows one
// and their commands.

#include "core/CommandRegistry.h"
#include "core/Feature.h"
#include "definitions/DefinitionCommands.h"
#include "definitions/DefinitionLookup.h"
#include "definitions/DictClient.h"
#include "platform/Platform.h"

namespace quillet {

void installDefinitions(FeatureServices& services) {
  auto& lookup = services.components.make<DefinitionLookup>(services.platform.dictionaryPanel.get(),
                                                            DictSession::portFromEnvironment());
  // The saved UI elements install later: their text is asked for at each look-up.
  lookup.savedText = [&offered = services.offered](std::string_view name) -> std::optional<std::string> {
    return offered.savedText ? offered.savedText(name) : std::nullopt;
  };
  services.commands.addFamily(definitionCommands(), lookup);
}

}  // namespace quillet
