#pragma once
// The settings keys of the status item and the menus, applied in their fixed order.

#include <span>

#include "core/SettingsInterpreter.h"

namespace quillet {

class ContextMenu;
class MenuBuilder;
class StatusItem;
class SystemLog;

// What the menu keys change.
struct MenuSettingsTarget {
  MenuBuilder& builder;
  StatusItem& statusItem;
  ContextMenu& contextMenu;
  SystemLog& log;
};

// The rows from "sendactionon" to "contextmenuitemlist".
std::span<const SettingsRowFor<MenuSettingsTarget>> menuSettingsRows();
// The keys those rows read beside their own.
std::span<const SettingsKeyKind> menuKeysReadBeside();

}  // namespace quillet
