#pragma once
// The driver's `open` and `service` operations: files, URLs and service requests handed to the
// applet as another program would.

#include <span>

#include "app/ControlChannel.h"

namespace quillet {

class Services;

std::span<const ControlOpFor<Services>> serviceControlOps();

}  // namespace quillet
