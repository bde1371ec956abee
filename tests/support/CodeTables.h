#pragma once
// The names the runtime's own tables hold, which the reference pages and the manual must name:
// settings keys, handlers, commands, control ops, key names and modifiers, menu directives and
// the quillet program's commands.

#include <set>
#include <string>
#include <vector>

#include "core/HandlerCatalogue.h"
#include "core/SettingsCheck.h"

namespace quillet::testing {

using Names = std::set<std::string>;

// What a headless applet's features contributed.
std::vector<SettingsKeyKind> settingsKeyKinds();
std::vector<HandlerEntry> handlerCatalogueEntries();

Names settingsKeyNames();
Names handlerNames();
Names commandNames();
Names controlOpNames();
Names keyNamesAndModifiers();
Names menuDirectives();
Names programCommands();

}  // namespace quillet::testing
