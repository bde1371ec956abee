/*
 * Starts the launcher as a child process, then polls the session bus by running dbus-send until a
 * call is answered.
 */
#include "support/AccessibilityBus.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace quillet::testing {
namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

bool AccessibilityBus::installed() { return std::filesystem::exists(kLauncher); }

AccessibilityBus::AccessibilityBus(const std::vector<std::string>& environment)
    : launcher_({kLauncher, "--launch-immediately"}, environment) {
  // An exit status of 0 from dbus-send counts as up; 100 tries with 0.1 s pauses make the ten
  // seconds, not counting the calls' own time.
  for (int i = 0; i < 100 && !up_; ++i) {
    up_ = runProgram({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.a11y.Bus.GetAddress"},
                     environment) == 0;
    if (!up_) ::usleep(100'000);
  }
}

AccessibilityBus::~AccessibilityBus() {
  ::kill(launcher_.pid(), SIGTERM);
  launcher_.waitForExit();
}

}  // namespace quillet::testing
