#pragma once
// The names the runtime's own tables hold, which the reference pages and the manual must name:
// settings keys, handlers, commands, control ops, key names and modifiers, menu directives and
// the quillet program's commands.

#include <set>
#include <string>

namespace quillet::testing {

using Names = std::set<std::string>;

Names settingsKeyNames();
Names handlerNames();
Names commandNames();
Names controlOpNames();
Names keyNamesAndModifiers();
Names menuDirectives();
Names programCommands();

}  // namespace quillet::testing
