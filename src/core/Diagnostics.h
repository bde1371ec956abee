#pragma once
// Mistakes of the applet's author, said out loud: unknown settings keys, values of the wrong kind,
// refused hot keys, missing handlers, commands called the wrong way; and what the session
// withholds. Quiet unless someone listens (`quillet run --diagnose`, or a control channel), so the
// checks cost nothing otherwise.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

struct Diagnostic {
  // One of: "unknown-key", "wrong-kind", "hot-key", "missing-handler", "command", "missing-image",
  // "no-effect" (a key this desktop cannot honour), "withheld" (a facility the session cannot give).
  std::string kind;
  std::string message;
};

class Diagnostics {
public:
  // Whether anyone listens: the checks run only then.
  bool enabled() const { return !listeners_.empty(); }
  void addListener(std::function<void(const Diagnostic&)> listener) { listeners_.push_back(std::move(listener)); }
  // Says each mistake once for each version of the script: a handler that returns the same
  // record every second is not a new mistake every second.
  void report(std::string_view kind, std::string message);
  // A new version of the script is loaded: its mistakes are said again.
  void forgetSaid() { said_.clear(); }

private:
  std::vector<std::function<void(const Diagnostic&)>> listeners_;
  std::set<std::pair<std::string, std::string>> said_;
};

}  // namespace quillet
