// Scripting other applications' interfaces: the UI element layer and its commands.

#include "accessibility/UIElementCommands.h"
#include "accessibility/UIElementLayer.h"
#include "commands/CommandRegistry.h"
#include "core/Feature.h"
#include "platform/Platform.h"

namespace quillet {

void installUIElements(FeatureServices& services) {
  auto& layer = services.components.make<UIElementLayer>(services.platform.accessibility.get(), services.appRecords);
  services.commands.addFamily(uiElementCommands(), layer);
}

}  // namespace quillet
