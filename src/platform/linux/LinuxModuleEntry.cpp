// The entry points of the quillet-linux module.

#include <cstdlib>

#include "platform/linux/LinuxModule.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11PasteKey.h"
#include "platform/linux/X11Pasteboard.h"

namespace {

using namespace quillet::platform::linux_desktop;

// The X server of $DISPLAY, for one command; nothing, with the reason in error.
std::shared_ptr<X11Connection> openDisplay(quillet::SystemLog& log, std::string* error) {
  // An unset DISPLAY is passed on as an empty name, because getenv gives null for it.
  const char* display = std::getenv("DISPLAY");
  return X11Connection::open(display ? display : "", log, error);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) quillet::platform::Platform* quillet_linux_make_platform(
    const quillet::platform::RunningApplication& self, quillet::SystemLog& log, std::string*) {
  // Only a raw pointer crosses the module boundary, so the unique_ptr lets go here and the caller
  // must delete the platform.
  return makeLinuxPlatform(self, log).release();
}

extern "C" __attribute__((visibility("default"))) bool quillet_linux_read_selection(std::string* text,
                                                                                    std::string* error) {
  // Declared before the connection that is handed it, so the log is destroyed after this
  // function's hold on the connection ends.
  quillet::SystemLog log("quillet");
  auto x = openDisplay(log, error);
  if (!x) return false;
  auto selected = X11Pasteboard(x, log).text(quillet::platform::Selection::Primary);
  // An empty optional leaves the caller's text untouched.
  if (!selected) {
    *error = "no text is selected";
    return false;
  }
  *text = std::move(*selected);
  return true;
}

extern "C" __attribute__((visibility("default"))) bool quillet_linux_type_paste(std::string* error) {
  quillet::SystemLog log("quillet");
  auto x = openDisplay(log, error);
  // A failed open stops here with its reason already in error, so the null connection is not
  // dereferenced.
  return x && typePasteKey(*x, error);
}
