// Scripting other applications' interfaces: the UI element layer and its commands, and keys and
// mouse made up for the script.

#include "accessibility/InputSynthesisCommands.h"
#include "accessibility/InputSynthesizer.h"
#include "accessibility/UIElementCommands.h"
#include "accessibility/UIElementLayer.h"
#include "commands/CommandRegistry.h"
#include "core/Feature.h"
#include "events/HotKeys.h"
#include "platform/Platform.h"

namespace quillet {

void installUIElements(FeatureServices& services) {
  auto& synthesizer = services.components.make<InputSynthesizer>(
      services.platform.synthesis.get(), services.appRecords, services.components.get<HotKeys>());
  services.commands.addFamily(inputSynthesisCommands(), synthesizer);
  auto& layer = services.components.make<UIElementLayer>(services.platform.accessibility.get(), services.appRecords,
                                                         synthesizer);
  services.commands.addFamily(uiElementCommands(), layer);
}

}  // namespace quillet
