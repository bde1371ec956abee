#include "app/Backend.h"

#include "events/AppletBus.h"
#include "library/RuntimeModule.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/LinuxModule.h"

namespace quillet {

std::optional<BackendChoice> parseBackendChoice(const std::string& text) {
  if (text == "auto") return BackendChoice::Auto;
  if (text == "headless") return BackendChoice::Headless;
  if (text == "linux") return BackendChoice::Linux;
  return std::nullopt;
}

namespace {
// The desktop backend, from its module.
std::unique_ptr<platform::Platform> makeLinuxPlatform(const platform::RunningApplication& self, SystemLog& log,
                                                      std::string* error) {
  using namespace platform::linux_desktop;
  LinuxModuleMakePlatform make = nullptr;
  if (!openRuntimeModule(kLinuxModuleName, {{kLinuxModuleMakePlatformSymbol, reinterpret_cast<void**>(&make)}},
                                   error))
    return nullptr;
  return std::unique_ptr<platform::Platform>(make(self, log, error));
}

// Whether a session bus answers: the desktop backend's status item, banners and broadcasts live
// there, with or without an X display.
bool sessionBusAnswers() { return connectSessionBus(nullptr) != nullptr; }
}  // namespace

std::unique_ptr<platform::Platform> makePlatform(BackendChoice choice, const platform::RunningApplication& self,
                                                 SystemLog& log, std::string* error) {
  switch (choice) {
    case BackendChoice::Headless: return platform::headless::makeHeadlessPlatform(self);
    case BackendChoice::Linux: return makeLinuxPlatform(self, log, error);
    case BackendChoice::Auto: {
      if (!sessionBusAnswers()) {
        log.write("no session bus answers; using the headless backend");
        return platform::headless::makeHeadlessPlatform(self);
      }
      std::string reason;
      if (auto desktop = makeLinuxPlatform(self, log, &reason)) return desktop;
      log.write("the desktop cannot be used (" + reason + "); using the headless backend");
      return platform::headless::makeHeadlessPlatform(self);
    }
  }
  return nullptr;
}

}  // namespace quillet
