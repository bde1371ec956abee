#pragma once
// The settings keys of the applet core: timers, the quit, the event gate, handler-call options
// and the values the core keeps for features.

#include <span>

#include "core/SettingsInterpreter.h"

namespace quillet {

class Lifecycle;
class ScriptCaller;

// What the core's keys change.
struct CoreSettingsTarget {
  Lifecycle& lifecycle;
  ScriptCaller& caller;
  SettingsInterpreter& settings;
};

std::span<const SettingsRowFor<CoreSettingsTarget>> coreSettingsRows();

}  // namespace quillet
