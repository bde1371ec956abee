#pragma once
// An applet whose script failed to load at start has no status item and nothing that calls its
// handlers. This watches the script file instead; once a new version of it loads, the start
// sequence runs then (doInit, doRun, the start event), as if the applet had just been started.

#include <optional>

#include "core/ScriptCaller.h"
#include "library/loop/MainLoop.h"

namespace quillet {

class Lifecycle;

class StartRetry {
public:
  StartRetry(ScriptCaller& scriptCaller, Lifecycle& lifecycle) : scriptCaller_(scriptCaller), lifecycle_(lifecycle) {}
  // Call after the start sequence: watches the script when it did not load, else does nothing.
  void watchIfScriptFailed();
  bool watching() const { return timer_.active(); }

  // How often the file is looked at, in seconds.
  static constexpr double kPollSeconds = 0.5;

private:
  void poll();

  ScriptCaller& scriptCaller_;
  Lifecycle& lifecycle_;
  Timer timer_;
  std::optional<FileStamp> seen_;
};

}  // namespace quillet
