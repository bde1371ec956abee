#pragma once
// The accessibility bus of the desktop, through libatspi: the bus is joined on first use, and
// every call to another application waits at most a short time for its answer.

#include <memory>

#include "library/SystemLog.h"
#include "platform/Accessibility.h"

namespace quillet::platform::linux_desktop {

std::unique_ptr<AccessibilityBus> makeLinuxAccessibilityBus(SystemLog& log);

}  // namespace quillet::platform::linux_desktop
