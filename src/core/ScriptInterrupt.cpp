/*
 * Holds one stop flag that any thread may set, plus a deadline and a stop reason used by the main
 * thread. CallScope saves and restores the latter two around each call, while stopDue polls all
 * three.
 */
#include "core/ScriptInterrupt.h"

#include <atomic>

#include "core/loop/MainLoop.h"

namespace quillet::scriptInterrupt {
namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "requestStop runs in a signal handler");

// Main thread only.
double gDeadline = 0;  // monotonic seconds; 0: none
Stop gStopped = Stop::None;

}  // namespace

void requestStop() noexcept { gStopRequested.store(true); }
void clearStop() noexcept { gStopRequested.store(false); }

Stop stopDue() noexcept {
  if (gStopRequested.load(std::memory_order_relaxed))
    gStopped = Stop::Quit;
  else if (gDeadline > 0 && monotonicSeconds() > gDeadline)
    gStopped = Stop::TimeLimit;
  // Once set, the reason stays until the scope ends.
  return gStopped;
}

CallScope::CallScope(double timeLimitSeconds) : savedDeadline_(gDeadline), savedStop_(gStopped) {
  gStopped = Stop::None;
  if (timeLimitSeconds > 0) {
    const double deadline = monotonicSeconds() + timeLimitSeconds;
    // A nested call can only shorten the deadline: with 5 seconds left outside, asking for 10
    // keeps 5.
    if (gDeadline == 0 || deadline < gDeadline) gDeadline = deadline;
  }
}

CallScope::~CallScope() {
  gDeadline = savedDeadline_;
  gStopped = savedStop_;
}

Stop CallScope::stoppedBy() const { return gStopped; }

}  // namespace quillet::scriptInterrupt
