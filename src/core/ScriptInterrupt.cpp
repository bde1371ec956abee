#include "core/ScriptInterrupt.h"

#include <atomic>
#include <cstdint>

#include "core/loop/MainLoop.h"

namespace quillet::scriptInterrupt {
namespace {

// Odd while an outermost call runs; every outermost call has a generation of its own, so a stop
// asked for one call never reaches a later one.
std::atomic<uint64_t> gGeneration{0};
std::atomic<uint64_t> gStopGeneration{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "requestStop runs in a signal handler");

// Main thread only.
int gDepth = 0;
double gDeadline = 0;  // monotonic seconds; 0: none
Stop gStopped = Stop::None;

}  // namespace

void requestStop() noexcept {
  const uint64_t generation = gGeneration.load();
  if (generation & 1) gStopGeneration.store(generation);
}

Stop stopDue() noexcept {
  if (gStopGeneration.load(std::memory_order_relaxed) == gGeneration.load(std::memory_order_relaxed))
    gStopped = Stop::Quit;
  else if (gDeadline > 0 && monotonicSeconds() > gDeadline)
    gStopped = Stop::TimeLimit;
  return gStopped;
}

CallScope::CallScope(double timeLimitSeconds) : savedDeadline_(gDeadline), savedStop_(gStopped) {
  if (gDepth++ == 0) gGeneration.fetch_add(1);
  gStopped = Stop::None;
  if (timeLimitSeconds > 0) {
    const double deadline = monotonicSeconds() + timeLimitSeconds;
    if (gDeadline == 0 || deadline < gDeadline) gDeadline = deadline;
  }
}

CallScope::~CallScope() {
  gDeadline = savedDeadline_;
  gStopped = savedStop_;
  if (--gDepth == 0) gGeneration.fetch_add(1);
}

Stop CallScope::stoppedBy() const { return gStopped; }

}  // namespace quillet::scriptInterrupt
