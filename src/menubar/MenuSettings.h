#pragma once
// The settings keys of the status item and the menus, applied in their fixed order.

#include "core/ScriptValue.h"

namespace quillet {

class HollyhockAppDelegate;

// Applies, from a record whose keys are already lower case, the keys from "sendactionon" to
// "contextmenuitemlist" in the interpreter's order; absent keys change nothing.
void applyMenuSettings(HollyhockAppDelegate& app, const ScriptRecord& record);

}  // namespace quillet
