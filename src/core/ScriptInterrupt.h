#pragma once
// Stops script code that runs away. A quit asked by a signal or by the control channel stops the
// call under way and every call that starts before the quit sequence begins (the quit handler
// itself runs as usual), and an optional time limit stops every call that runs past it. The
// script engine asks `stopDue` while script code runs and ends the call with an error when it
// answers something.

namespace quillet::scriptInterrupt {

enum class Stop { None, Quit, TimeLimit };

// Stops script code from now on. Safe in a signal handler and from any thread.
void requestStop() noexcept;
// Lets script code run again: the quit sequence begins. Main thread.
void clearStop() noexcept;

// What the running call should stop for now. Main thread, from the engine's check.
Stop stopDue() noexcept;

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
