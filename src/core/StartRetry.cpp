#include "core/StartRetry.h"

#include "core/HollyhockAppDelegate.h"
#include "core/Lifecycle.h"

namespace quillet {

void StartRetry::watchIfScriptFailed() {
  if (app_.scriptCaller().isMainScriptLoaded()) return;
  seen_ = fileStamp(app_.scriptCaller().mainScriptPath());
  timer_.start(kPollSeconds, true, [this] { poll(); });
}

void StartRetry::poll() {
  Lifecycle& lifecycle = app_.lifecycle();
  if (lifecycle.phase() >= Phase::Quitting) {
    timer_.stop();
    return;
  }
  auto stamp = fileStamp(app_.scriptCaller().mainScriptPath());
  if (stamp == seen_) return;
  seen_ = stamp;
  // The first event loads the new version; a version that fails too is logged and waited out.
  lifecycle.doSetting();
  if (!app_.scriptCaller().isMainScriptLoaded()) return;
  timer_.stop();
  lifecycle.doRun();
  lifecycle.doRunWithNoServiceNoOpenFileNoOpenURL();
}

}  // namespace quillet
