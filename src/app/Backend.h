#pragma once
// Chooses and makes the platform backend.

#include <memory>
#include <optional>
#include <string>

#include "library/SystemLog.h"
#include "platform/Platform.h"

namespace quillet {

enum class BackendChoice { Auto, Headless, Linux };
std::optional<BackendChoice> parseBackendChoice(const std::string& text);

// The backend for choice; Auto takes the desktop whenever a session bus answers (with an X display
// or without one), else the headless backend with one log line. Nothing (and error set) when the
// chosen backend cannot start.
std::unique_ptr<platform::Platform> makePlatform(BackendChoice choice, const platform::RunningApplication& self,
                                                 SystemLog& log, std::string* error);

}  // namespace quillet
