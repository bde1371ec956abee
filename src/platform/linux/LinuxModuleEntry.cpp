// The entry point of the quillet-linux module.

#include "platform/linux/LinuxModule.h"
#include "platform/linux/LinuxPlatform.h"

extern "C" __attribute__((visibility("default"))) quillet::platform::Platform* quillet_linux_make_platform(
    const quillet::platform::RunningApplication& self, quillet::SystemLog& log, std::string* error) {
  return quillet::platform::linux_desktop::makeLinuxPlatform(self, log, error).release();
}
