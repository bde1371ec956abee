#pragma once
// The settings keys of the status item and the menus, applied in their fixed order.

#include <span>

namespace quillet {

struct SettingsRow;

// The rows from "sendactionon" to "contextmenuitemlist", in the interpreter's order.
std::span<const SettingsRow> menuSettingsRows();

}  // namespace quillet
