/*
 * Carries the applet from start to exit and raises its life and timer events as handler calls.
 * Start-up runs the launch steps, then init, then run; the delayed start event follows only when
 * nothing was opened through the applet. A quit request is queued as a task that waits until no
 * handler runs, clears the timers, raises quit, stores the main script and runs the quit steps.
 * The phase and the termination flag are the state that keeps late events and repeated requests
 * from disturbing this order.
 */
#include "core/Lifecycle.h"

#include "core/HandlerCallService.h"
#include "core/HandlerCatalogue.h"
#include "core/ScriptCaller.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {
namespace {

// The third field is the event name given to the event gate. It is empty for the idle and named
// timer handlers, which are called directly.
constexpr HandlerEntry kLifecycleHandlers[] = {
    {"doInit", "", "init", "the applet starts, before doRun; its settings are applied first"},
    {"doRun", "", "run", "the applet starts"},
    {"doRunWithNoServiceNoOpenFileNoOpenURL", "", "runwithnoservicenoopenfilenoopenurl",
     "0.4 s after the start, when nothing was opened through the applet"},
    {"doReopen", "", "reopen", "the applet is started again while it runs"},
    {"doQuit", "", "quit", "the applet quits; its properties are stored after it"},
    {"doIdle", "", "", "every \"idlesec\" seconds"},
    {"doAfterSec<name>", "userInfo", "", "once, \"sec\" seconds after a \"doaftersec\" record named <name>"},
};

}  // namespace

std::span<const HandlerEntry> lifecycleHandlers() { return kLifecycleHandlers; }

std::string_view phaseName(Phase phase) {
  switch (phase) {
    case Phase::Created: return "created";
    case Phase::Starting: return "starting";
    case Phase::Running: return "running";
    case Phase::Quitting: return "quitting";
    case Phase::Ended: return "ended";
  }
  return "";
}

void Lifecycle::awakeFromNib() {
  phase_ = Phase::Starting;
  for (const auto& step : launchSteps_) step();
  doSetting();
  doRun();
  // A quit sequence that began meanwhile has moved the phase on, and it must not be set back to
  // Running.
  if (phase_ == Phase::Starting) phase_ = Phase::Running;
}

void Lifecycle::doSetting() { calls_.callEventHandler("init", {}); }
void Lifecycle::doRun() { calls_.callEventHandler("run", {}); }

void Lifecycle::applicationDidFinishLaunching() {
  runLater(0.4, [this] { doRunWithNoServiceNoOpenFileNoOpenURL(); });
}

void Lifecycle::doRunWithNoServiceNoOpenFileNoOpenURL() {
  // Relies on the order of the enumerators: Quitting and Ended both pass this test, so a start
  // event that comes due during or after the quit is dropped.
  if (phase_ >= Phase::Quitting) return;
  if (caller_.runServiceCount() == 0)
    calls_.callEventHandler("runwithnoservicenoopenfilenoopenurl", {});
}

bool Lifecycle::applicationShouldHandleReopen(bool) {
  calls_.callEventHandler("reopen", {});
  return true;
}

void Lifecycle::quit() {
  if (terminationRequested_) return;
  terminationRequested_ = true;
  applicationShouldTerminate();
}

void Lifecycle::applicationShouldTerminate() {
  // Terminate later: the quit sequence runs from the loop, after the caller has returned.
  runLater(0, [this] { quitTask(); });
}

void Lifecycle::quitTask() {
  // Never inside a handler, which would go on after its script was stored: one that waits (for a
  // page) is stopped first, as by a quit from outside, and the sequence runs once it has ended.
  if (caller_.isInCall()) {
    scriptInterrupt::requestStop();
    // Queues itself again until the call depth is back to zero; the phase does not change before
    // that.
    runLater(0, [this] { quitTask(); });
    return;
  }
  phase_ = Phase::Quitting;
  // A stop asked for with the quit has ended what was running; the quit handler runs as usual.
  scriptInterrupt::clearStop();
  // The timers go before the quit handler is called, so that none set so far raises an event
  // during that handler or the store.
  stopQuitTimer();
  stopIdleTimer();
  timers_.clear();
  calls_.callEventHandler("quit", {});
  // An edit of the file wins over the loaded script: the script is dropped here after its values
  // went to the journal, and the store below then finds none loaded and leaves the file as it is.
  caller_.releaseMainScriptIfChanged();
  caller_.storeMainScript();
  for (const auto& step : quitSteps_) step();
  phase_ = Phase::Ended;
  if (onTerminate) onTerminate();
}

void Lifecycle::startQuitTimer() {
  if (!quitTimer_) quitTimer_ = std::make_unique<Timer>();
  quitTimer_->start(quitAfterSec, true, [this] { quit(); });
}

void Lifecycle::stopQuitTimer() {
  if (quitTimer_) quitTimer_->stop();
}

void Lifecycle::startIdleTimer() {
  stopIdleTimer();
  if (!idleTimer_) idleTimer_ = std::make_unique<Timer>();
  idleTimer_->start(idleSec, true, [this] { doIdle(); });
}

void Lifecycle::stopIdleTimer() {
  if (idleTimer_) idleTimer_->stop();
}

// Goes past the event gate, so the gate's tables cannot hold it back.
void Lifecycle::doIdle() { calls_.callScriptHandler("doIdle", {}); }

void Lifecycle::scheduleRunAfterSec(const std::string& name, const ScriptValue& seconds, const ScriptValue& userInfo) {
  // A value that cannot be read as seconds counts as 0 and so cancels the timer, as 0 and negative
  // numbers do.
  if (readSeconds(seconds).value_or(0) > 0) {
    runAfterSecHandlerToSecDic.insert_or_assign(name, seconds);
    runAfterSecHandlerToSecDic.insert_or_assign("UserInfo=" + name, userInfo);
    startRunAfterSecTimer(name);
  } else {
    stopRunAfterSecTimer(name);
  }
}

void Lifecycle::startRunAfterSecTimer(const std::string& name) {
  stopRunAfterSecTimer(name);
  const ScriptValue* seconds = findKey(runAfterSecHandlerToSecDic, name);
  auto& timer = timers_[name];
  timer = std::make_unique<Timer>();
  timer->start(seconds ? readSeconds(*seconds).value_or(0) : 0, false, [this, name] { runAfterSec(name); });
}

void Lifecycle::stopRunAfterSecTimer(const std::string& name) {
  auto it = timers_.find(name);
  if (it != timers_.end()) timers_.erase(it);
}

void Lifecycle::runAfterSec(const std::string& name) {
  stopRunAfterSecTimer(name);
  const ScriptValue* userInfo = findKey(runAfterSecHandlerToSecDic, "UserInfo=" + name);
  // A timer named Tea calls doAfterSecTea; without a stored argument the handler gets the missing
  // value.
  calls_.callScriptHandler("doAfterSec" + name, {userInfo ? *userInfo : ScriptValue::missing()});
}

}  // namespace quillet
