#pragma once
// The desktop as core code sees it: one interface per facility, provided by a backend.

#include <memory>
#include <string>

#include "platform/Screens.h"
#include "platform/Workspace.h"

namespace quillet::platform {

struct Platform {
  virtual ~Platform() = default;
  std::string backendName;  // "headless" or "linux"
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<InputState> input;
};

}  // namespace quillet::platform
