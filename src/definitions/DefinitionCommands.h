#pragma once
// The command rows of the definition look-up.

#include <span>

#include "core/Command.h"

namespace quillet {

class DefinitionLookup;

std::span<const CommandRowFor<DefinitionLookup>> definitionCommands();

}  // namespace quillet
