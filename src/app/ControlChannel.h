#pragma once
// Drives a running applet from outside: one JSON object per line in, one per line out.
// Requests carry "op" (and optionally "id", echoed in the answer); the runtime also writes
// event lines for handler calls, log lines and the end of the process.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillet {

class HollyhockAppDelegate;

// A longer request line is refused with an error answer.
inline constexpr size_t kMaxControlLineBytes = size_t(4) << 20;
// Arrays and objects nested deeper than this in a request: refused with an error answer.
inline constexpr size_t kMaxRequestNesting = 256;

// What an operation answers: the fields to add to {"ok":true}, or an error text.
struct ControlError {
  std::string message;
};
using ControlAnswer = std::variant<nlohmann::json, ControlError>;

struct ControlOp {
  std::string_view op;
  ControlAnswer (*run)(HollyhockAppDelegate& app, const nlohmann::json& request);
};

// An operation bound to what it drives: a backend's own operations.
template <class Target>
struct ControlOpFor {
  std::string_view op;
  ControlAnswer (*run)(Target& target, const nlohmann::json& request);
};

// Adds a feature's part of the `state` answer.
using StateContributor = void (*)(HollyhockAppDelegate& app, nlohmann::json& state);

// The operations and state parts of each feature, one function per feature file.
std::span<const ControlOp> coreControlOps();
std::span<const StateContributor> coreStateContributors();
std::span<const ControlOp> menuControlOps();
std::span<const StateContributor> menuStateContributors();
std::span<const StateContributor> shellStateContributors();
std::span<const ControlOp> eventControlOps();
std::span<const StateContributor> eventStateContributors();
std::span<const StateContributor> broadcastStateContributors();

class ControlChannel {
public:
  // write receives each output line without its newline.
  ControlChannel(HollyhockAppDelegate& app, std::function<void(std::string_view)> write);

  // Adds operations bound to their target; throws std::logic_error for an operation known already.
  template <class Target>
  void addOps(std::span<const ControlOpFor<Target>> ops, Target& target) {
    for (const auto& op : ops)
      addOp(op.op, [run = op.run, &target](const nlohmann::json& request) { return run(target, request); });
  }
  void addOp(std::string_view op, std::function<ControlAnswer(const nlohmann::json&)> run);

  // Handles one input line and writes its answer.
  void handleLine(std::string_view line);
  // Answers a line that was longer than kMaxControlLineBytes.
  void handleOverlongLine();
  // Writes an event line.
  void emit(const nlohmann::json& event);

  // Reads request lines from a private copy of standard input on a thread of its own, so that a
  // quit line stops a handler that holds the main loop; every line is handled on the main loop,
  // in order. onClosed runs there at end of input.
  void attachToStandardInput(std::function<void()> onClosed);
  // The same for any readable descriptor, which the channel then owns.
  void attachToInput(int fd, std::function<void()> onClosed);

  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

private:
  nlohmann::json answer(const nlohmann::json& request);

  HollyhockAppDelegate& app_;
  std::function<void(std::string_view)> write_;
  std::shared_ptr<struct ControlInbox> inbox_;
  std::vector<std::pair<std::string_view, std::function<ControlAnswer(const nlohmann::json&)>>> boundOps_;
};

// Moves standard output out of the channel's way: answers go to a private copy of it, and
// standard output itself becomes standard error, so that what the script prints (or what a
// program it starts writes there) never mixes with answers. Returns the channel's line writer.
std::function<void(std::string_view)> privateStandardOutput();

// The name of every operation that every backend answers, in the order they are looked up.
std::vector<std::string_view> controlOpNames();

// Whether a line is a well-formed quit request.
bool isQuitRequest(std::string_view line);

}  // namespace quillet
