/*
 * Builds the X facilities over one shared connection, or none of them when there is no connection.
 */
#include "platform/linux/X11Facilities.h"

#include <cstdlib>

namespace quillet::platform::linux_desktop {

std::optional<X11Facilities> openX11Facilities(const RunningApplication& self, SystemLog& log, std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (error) *error = "DISPLAY is not set";
    return std::nullopt;
  }
  auto x = X11Connection::open(display, log, error);
  // The reason is already in error, put there by open.
  if (!x) return std::nullopt;
  auto screens = std::make_unique<LinuxScreens>(x);
  // Input refers to the screens object, whose address stays the same when its unique_ptr is moved
  // below.
  auto input = std::make_unique<LinuxInputState>(x, *screens);
  return X11Facilities{x, std::move(screens), std::move(input), std::make_unique<LinuxWorkspace>(x, self),
                       std::make_unique<LinuxHotKeyRegistry>(x)};
}

}  // namespace quillet::platform::linux_desktop
