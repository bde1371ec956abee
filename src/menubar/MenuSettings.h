#pragma once
// The settings keys of the status item and the menus, applied in their fixed order.

#include <span>

#include "core/ScriptValue.h"

namespace quillet {

class HollyhockAppDelegate;
struct SettingsRow;

// The rows from "sendactionon" to "contextmenuitemlist", in the interpreter's order.
std::span<const SettingsRow> menuSettingsRows();

// Applies, from a record whose keys are already lower case, the keys from "sendactionon" to
// "contextmenuitemlist" in the interpreter's order; absent keys change nothing.
void applyMenuSettings(HollyhockAppDelegate& app, const ScriptRecord& record);

}  // namespace quillet
