#pragma once
// The settings keys of the event sources: broadcasts, the folder watch and hot keys.

#include <span>

#include "core/SettingsInterpreter.h"

namespace quillet {

class FolderWatch;
class HotKeys;
class SystemBroadcasts;

std::span<const SettingsRowFor<SystemBroadcasts>> broadcastSettingsRows();
std::span<const SettingsRowFor<FolderWatch>> folderWatchSettingsRows();
std::span<const SettingsRowFor<HotKeys>> hotKeySettingsRows();

}  // namespace quillet
