#pragma once
// Stops script code that runs away. A quit asked by a signal or by the control channel stops the
// call under way and every call that starts before the quit sequence begins (the quit handler
// itself runs as usual), and an optional time limit stops every call that runs past it. The
// script engine asks `stopDue` while script code runs and ends the call with an error when it
// answers something.
//
// Runtime code that waits or works for long on the main thread on a call's behalf (a command that
// sleeps, waits for a child or a page, searches another application's elements) waits through
// the primitives below, which give up as soon as a stop is due: no command holds the quit. The
// call then ends with the stop's error as soon as it is back in script code.

#include <functional>

namespace quillet::scriptInterrupt {

enum class Stop { None, Quit, TimeLimit };

// Stops script code from now on. Safe in a signal handler and from any thread.
void requestStop() noexcept;
// Lets script code run again: the quit sequence begins. Main thread.
void clearStop() noexcept;

// What the running call should stop for now. Main thread, from the engine's check.
Stop stopDue() noexcept;

// Runs before the main thread blocks, so that what a kill during the wait would lose is written
// out first (the script's properties); an empty function clears it. Main thread.
void setBeforeBlocking(std::function<void()> writeOut);
// Long work on the main thread that waits for no descriptor calls this before it begins.
void beforeBlocking();

enum class WaitEnd { Ready, TimedOut, Stopped };
// Blocks the main thread until fd (when >= 0) is readable, seconds have passed (< 0: no limit) or
// a stop is due, whichever comes first.
WaitEnd waitUnlessStopped(double seconds, int fd = -1);
// Runs main-loop iterations until done answers true (true) or a stop is due (false).
bool iterateUntil(const std::function<bool()>& done);

// One call into script code on the main thread (a handler call or a script load). Nested calls
// keep the limits of the calls around them.
class CallScope {
public:
  // timeLimitSeconds <= 0: no time limit of its own.
  explicit CallScope(double timeLimitSeconds);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // What stopped this call, once it has returned.
  Stop stoppedBy() const;

private:
  double savedDeadline_;
  Stop savedStop_;
};

}  // namespace quillet::scriptInterrupt
