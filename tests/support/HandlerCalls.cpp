/*
 * Hooks into an applet's script caller to log its handler calls, and drives the default GLib main
 * context so that those calls can happen.
 */
#include "support/HandlerCalls.h"

#include <glib.h>

#include <chrono>
#include <thread>

#include "core/ScriptCaller.h"
#include "library/Text.h"
#include "library/loop/MainLoop.h"

namespace quillet::testing {

HandlerCalls::HandlerCalls(HollyhockAppDelegate& app) {
  // The callback holds this, so the recorder must not move or go away while the applet can still
  // call handlers.
  app.scriptCaller().onCall = [this](std::string_view handler, const ScriptList& args) {
    // Five arguments keep the first three; a list of one or two becomes empty instead of running
    // past its start.
    calls.push_back({lowercased(handler), ScriptList(args.begin(), args.end() - std::min<size_t>(2, args.size()))});
  };
}

std::vector<HandlerCall> HandlerCalls::of(const std::string& handler) const {
  std::vector<HandlerCall> found;
  for (const auto& call : calls)
    if (call.handler == handler) found.push_back(call);
  return found;
}

bool spinMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  while (!done() && monotonicSeconds() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

void spinMainLoopFor(double seconds) {
  const double until = monotonicSeconds() + seconds;
  // The extra second leaves it to the condition, not the timeout, to end the wait.
  spinMainLoopUntil([&] { return monotonicSeconds() >= until; }, seconds + 1);
}

}  // namespace quillet::testing
