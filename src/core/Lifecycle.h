#pragma once
// The applet's life from launch to exit: the start-up sequence, the delayed start event,
// re-opening, the orderly quit, and the quit, idle and named one-shot timers.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/ScriptValue.h"
#include "core/loop/MainLoop.h"

namespace quillet {

class HollyhockAppDelegate;

enum class Phase { Created, Starting, Running, Quitting, Ended };
std::string_view phaseName(Phase phase);

class Lifecycle {
public:
  explicit Lifecycle(HollyhockAppDelegate& app) : app_(app) {}

  // Start-up: defaults are set by the components' constructors; this delivers "init" and "run".
  void awakeFromNib();
  void doSetting();
  void doRun();
  // Schedules the start event 0.4 s later.
  void applicationDidFinishLaunching();
  void doRunWithNoServiceNoOpenFileNoOpenURL();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // Asks for the orderly quit; a second request while quitting changes nothing.
  void quit();
  void applicationShouldTerminate();
  void quitTask();
  // Called once the quit sequence is done: ends the process's main loop.
  std::function<void()> onTerminate;

  void startQuitTimer();
  void stopQuitTimer();
  void startIdleTimer();
  void stopIdleTimer();
  void doIdle();
  // The "doaftersec" settings: seconds > 0 (re)starts the named timer, otherwise cancels it.
  void scheduleRunAfterSec(const std::string& name, const ScriptValue& seconds, const ScriptValue& userInfo);
  void startRunAfterSecTimer(const std::string& name);
  void stopRunAfterSecTimer(const std::string& name);
  void runAfterSec(const std::string& name);

  Phase phase() const { return phase_; }
  const Timer* quitTimer() const { return quitTimer_.get(); }
  const Timer* idleTimer() const { return idleTimer_.get(); }
  const std::map<std::string, std::unique_ptr<Timer>, std::less<>>& runAfterSecTimers() const { return timers_; }

  float quitAfterSec = 0;
  float idleSec = 0;
  float didFinishLoadForFrameDelay = 0.5f;
  // Per timer name N: N -> seconds as given, "UserInfo=" + N -> the handler's argument.
  ScriptRecord runAfterSecHandlerToSecDic;

private:
  HollyhockAppDelegate& app_;
  Phase phase_ = Phase::Created;
  bool terminationRequested_ = false;
  std::unique_ptr<Timer> quitTimer_, idleTimer_;
  std::map<std::string, std::unique_ptr<Timer>, std::less<>> timers_;  // the pending named timers
};

}  // namespace quillet
