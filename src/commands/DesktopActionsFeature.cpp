// The everyday actions on the desktop: the selections as text, and opening URLs and files with
// their default applications. Their commands work on the platform's facilities directly.

#include "core/CommandRegistry.h"
#include "core/Feature.h"
#include "platform/Platform.h"

namespace quillet {

void installDesktopActions(FeatureServices& services) {
  services.commands.addFamily(clipboardCommands(), *services.platform.pasteboard);
  auto& open = services.components.make<OpenCommandTarget>(*services.platform.launcher, services.log);
  services.commands.addFamily(openCommands(), open);
}

}  // namespace quillet
