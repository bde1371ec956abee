#pragma once
// The desktop facilities served by the X server, over one connection.

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/LinuxHotKeyRegistry.h"
#include "platform/linux/LinuxInputState.h"
#include "platform/linux/LinuxScreens.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11Connection.h"

namespace quillet {
class SystemLog;
}

namespace quillet::platform::linux_desktop {

struct X11Facilities {
  std::shared_ptr<X11Connection> x;
  std::unique_ptr<LinuxScreens> screens;
  std::unique_ptr<LinuxInputState> input;  // reads the screens: destroy it first
  std::unique_ptr<LinuxWorkspace> workspace;
  std::unique_ptr<LinuxHotKeyRegistry> hotKeys;
};

// Connects to the X server of $DISPLAY. Nothing, with the reason in error, when there is none.
std::optional<X11Facilities> openX11Facilities(const RunningApplication& self, SystemLog& log, std::string* error);

}  // namespace quillet::platform::linux_desktop
