#pragma once
// The Linux desktop: X11 for screens, input, applications and hot keys; the session bus for the
// status item; GTK, loaded when first needed, for menus shown on screen.

#include <memory>
#include <string>

#include "core/SystemLog.h"
#include "platform/Platform.h"

namespace quillet::platform::linux_desktop {

// Nothing, with the reason in error, when there is no X server to talk to.
std::unique_ptr<Platform> makeLinuxPlatform(const RunningApplication& self, SystemLog& log, std::string* error);

}  // namespace quillet::platform::linux_desktop
