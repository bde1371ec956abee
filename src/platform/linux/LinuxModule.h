#pragma once
// The boundary between the executable and the module holding the linux desktop backend. X11,
// pango, cairo and the libraries under them are mapped only when the module is opened, so a
// headless run never maps them.

#include <string>

#include "library/SystemLog.h"
#include "platform/Platform.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kLinuxModuleName = "quillet-linux";

extern "C" {
// makeLinuxPlatform, across the module boundary: the platform made, to be owned by the caller,
// or nullptr with the reason in error.
using LinuxModuleMakePlatform = Platform* (*)(const RunningApplication& self, SystemLog& log, std::string* error);
}
inline constexpr const char* kLinuxModuleMakePlatformSymbol = "quillet_linux_make_platform";

// For a command of the command line, on the X server of $DISPLAY: the text selected now (PRIMARY),
// or false with the reason in error when none can be read.
extern "C" {
using LinuxModuleReadSelection = bool (*)(std::string* text, std::string* error);
}
inline constexpr const char* kLinuxModuleReadSelectionSymbol = "quillet_linux_read_selection";

// For a command of the command line: types a paste of the CLIPBOARD into the focused window; false
// with the reason in error when it cannot.
extern "C" {
using LinuxModuleTypePaste = bool (*)(std::string* error);
}
inline constexpr const char* kLinuxModuleTypePasteSymbol = "quillet_linux_type_paste";

}  // namespace quillet::platform::linux_desktop
