#pragma once
// The boundary between the executable and the module holding the linux desktop backend. X11,
// pango, cairo and the libraries under them are mapped only when the module is opened, so a
// headless run never maps them.

#include <string>

#include "core/SystemLog.h"
#include "platform/Platform.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kLinuxModuleName = "quillet-linux";

extern "C" {
// makeLinuxPlatform, across the module boundary: the platform made, to be owned by the caller,
// or nullptr with the reason in error.
using LinuxModuleMakePlatform = Platform* (*)(const RunningApplication& self, SystemLog& log, std::string* error);
}
inline constexpr const char* kLinuxModuleMakePlatformSymbol = "quillet_linux_make_platform";

}  // namespace quillet::platform::linux_desktop
