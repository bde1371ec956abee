#pragma once
// The applet's life from launch to exit: the start-up sequence, the delayed start event,
// re-opening, the orderly quit, and the quit, idle and named one-shot timers.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/ScriptValue.h"
#include "library/loop/MainLoop.h"

namespace quillet {

class HandlerCallService;
class ScriptCaller;
struct HandlerEntry;

// The handlers of the applet's life and its timers, for the handler catalogue.
std::span<const HandlerEntry> lifecycleHandlers();

enum class Phase { Created, Starting, Running, Quitting, Ended };
std::string_view phaseName(Phase phase);

class Lifecycle {
public:
  // calls: the way to the script of the handlers the lifecycle raises.
  Lifecycle(ScriptCaller& caller, HandlerCallService& calls) : caller_(caller), calls_(calls) {}

  // Steps of features: run at start-up before "init", and at the end of the quit sequence once
  // the main script is stored, each in the order added.
  void addLaunchStep(std::function<void()> step) { launchSteps_.push_back(std::move(step)); }
  void addQuitStep(std::function<void()> step) { quitSteps_.push_back(std::move(step)); }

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
  // Per timer name N: N -> seconds as given, "UserInfo=" + N -> the handler's argument.
  ScriptRecord runAfterSecHandlerToSecDic;

private:
  ScriptCaller& caller_;
  HandlerCallService& calls_;
  std::vector<std::function<void()>> launchSteps_, quitSteps_;
  Phase phase_ = Phase::Created;
  bool terminationRequested_ = false;
  std::unique_ptr<Timer> quitTimer_, idleTimer_;
  std::map<std::string, std::unique_ptr<Timer>, std::less<>> timers_;  // the pending named timers
};

}  // namespace quillet
