#pragma once
// Mistakes of the applet's author, said out loud: unknown settings keys, values of the wrong kind,
// refused hot keys, missing handlers, commands called the wrong way. Quiet unless someone listens
// (`quillet run --diagnose`, or a control channel), so the checks cost nothing otherwise.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct Diagnostic {
  // One of: "unknown-key", "wrong-kind", "hot-key", "missing-handler", "command".
  std::string kind;
  std::string message;
};

class Diagnostics {
public:
  // Whether anyone listens: the checks run only then.
  bool enabled() const { return !listeners_.empty(); }
  void addListener(std::function<void(const Diagnostic&)> listener) { listeners_.push_back(std::move(listener)); }
  void report(std::string_view kind, std::string message) const;

private:
  std::vector<std::function<void(const Diagnostic&)>> listeners_;
};

}  // namespace quillet
