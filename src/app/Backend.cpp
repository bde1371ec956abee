#include "app/Backend.h"

#include <cstdlib>

#include "platform/headless/HeadlessPlatform.h"

namespace quillet {

std::optional<BackendChoice> parseBackendChoice(const std::string& text) {
  if (text == "auto") return BackendChoice::Auto;
  if (text == "headless") return BackendChoice::Headless;
  if (text == "linux") return BackendChoice::Linux;
  return std::nullopt;
}

namespace {
bool hasDesktop() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return ((display && *display) || (wayland && *wayland)) && bus && *bus;
}
}  // namespace

std::unique_ptr<platform::Platform> makePlatform(BackendChoice choice, const platform::RunningApplication& self,
                                                 SystemLog& log, std::string* error) {
  switch (choice) {
    case BackendChoice::Headless: return platform::headless::makeHeadlessPlatform(self);
    case BackendChoice::Linux:
      if (error) *error = "the linux desktop backend is not part of this build";
      return nullptr;
    case BackendChoice::Auto:
      log.write(hasDesktop() ? "the linux desktop backend is not part of this build; using the headless backend"
                             : "no desktop found; using the headless backend");
      return platform::headless::makeHeadlessPlatform(self);
  }
  return nullptr;
}

}  // namespace quillet
