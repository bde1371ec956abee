#include "core/StartRetry.h"

#include "core/Lifecycle.h"

namespace quillet {

void StartRetry::watchIfScriptFailed() {
  if (scriptCaller_.isMainScriptLoaded()) return;
  seen_ = fileStamp(scriptCaller_.mainScriptPath());
  timer_.start(kPollSeconds, true, [this] { poll(); });
}

void StartRetry::poll() {
  Lifecycle& lifecycle = lifecycle_;
  if (lifecycle.phase() >= Phase::Quitting) {
    timer_.stop();
    return;
  }
  auto stamp = fileStamp(scriptCaller_.mainScriptPath());
  if (stamp == seen_) return;
  seen_ = stamp;
  // The first event loads the new version; a version that fails too is logged and waited out.
  lifecycle.doSetting();
  if (!scriptCaller_.isMainScriptLoaded()) return;
  timer_.stop();
  lifecycle.doRun();
  lifecycle.doRunWithNoServiceNoOpenFileNoOpenURL();
}

}  // namespace quillet
