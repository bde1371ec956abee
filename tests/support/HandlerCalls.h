#pragma once
// Records the handler calls an applet makes, and turns the main loop until a condition holds.

#include <functional>
#include <string>
#include <vector>

#include "app/HollyhockAppDelegate.h"

namespace quillet::testing {

struct HandlerCall {
  std::string handler;  // lower case
  ScriptList args;      // without the two trailing app-info records
};

class HandlerCalls {
public:
  explicit HandlerCalls(HollyhockAppDelegate& app);
  std::vector<HandlerCall> calls;
  // The calls of one handler (lower case).
  std::vector<HandlerCall> of(const std::string& handler) const;
};

// Iterates the main loop until done() holds or timeoutSeconds pass; answers done().
bool spinMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds = 20);
// Iterates the main loop for a while.
void spinMainLoopFor(double seconds);

}  // namespace quillet::testing
