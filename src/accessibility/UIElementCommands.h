#pragma once
// The command rows of the UI element layer: "UIEl" commands work on the target element, "AXEl"
// commands on the element of the accessibility notification being handled.

#include <span>

#include "core/Command.h"

namespace quillet {

class UIElementLayer;

std::span<const CommandRowFor<UIElementLayer>> uiElementCommands();

}  // namespace quillet
