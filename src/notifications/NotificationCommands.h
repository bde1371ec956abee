#pragma once
// The command rows of banners, sounds and dictionary look-up.

#include <span>

#include "core/Command.h"

namespace quillet {

class DictionaryLookup;
class Notifications;
class Sounds;

std::span<const CommandRowFor<Notifications>> notificationCommands();
std::span<const CommandRowFor<Sounds>> soundCommands();
std::span<const CommandRowFor<DictionaryLookup>> dictionaryCommands();

}  // namespace quillet
