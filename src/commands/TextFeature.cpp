// The commands on texts, patterns and paths: plain functions of their parameter, with no
// component of their own.

#include "core/CommandRegistry.h"
#include "core/Feature.h"

namespace quillet {

void installTextCommands(FeatureServices& services) {
  services.commands.addFamily(textCommands());
  services.commands.addFamily(regexCommands());
  services.commands.addFamily(pathCommands());
}

}  // namespace quillet
