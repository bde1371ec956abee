#pragma once
// The command rows of banners and sounds.

#include <span>

#include "core/Command.h"

namespace quillet {

class Notifications;
class Sounds;

std::span<const CommandRowFor<Notifications>> notificationCommands();
std::span<const CommandRowFor<Sounds>> soundCommands();

}  // namespace quillet
