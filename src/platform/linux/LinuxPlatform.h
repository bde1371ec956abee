#pragma once
// The Linux desktop: X11 for screens, input, applications and hot keys where there is an X
// server; the session bus for the status item, its menu, banners and broadcasts; GTK, loaded when
// first needed, for menus, windows and web views shown on screen.

#include <memory>
#include <string>

#include "library/SystemLog.h"
#include "platform/Platform.h"

namespace quillet::platform::linux_desktop {

// Without an X server the facilities only X gives are stand-ins that hold nothing, each named in
// the platform's withheld list.
std::unique_ptr<Platform> makeLinuxPlatform(const RunningApplication& self, SystemLog& log);

}  // namespace quillet::platform::linux_desktop
