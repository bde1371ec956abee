#pragma once
// The command rows of banners.

#include <span>

#include "commands/Command.h"

namespace quillet {

class Notifications;

std::span<const CommandRowFor<Notifications>> notificationCommands();

}  // namespace quillet
