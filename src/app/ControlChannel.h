#pragma once
// Drives a running applet from outside: one JSON object per line in, one per line out.
// Requests carry "op" (and optionally "id", echoed in the answer); the runtime also writes
// event lines for handler calls, log lines and the end of the process.

#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillet {

class HollyhockAppDelegate;

// What an operation answers: the fields to add to {"ok":true}, or an error text.
struct ControlError {
  std::string message;
};
using ControlAnswer = std::variant<nlohmann::json, ControlError>;

struct ControlOp {
  std::string_view op;
  ControlAnswer (*run)(HollyhockAppDelegate& app, const nlohmann::json& request);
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
std::span<const ControlOp> broadcastControlOps();
std::span<const StateContributor> broadcastStateContributors();

class ControlChannel {
public:
  // write receives each output line without its newline.
  ControlChannel(HollyhockAppDelegate& app, std::function<void(std::string_view)> write);

  // Handles one input line and writes its answer.
  void handleLine(std::string_view line);
  // Writes an event line.
  void emit(const nlohmann::json& event);

  // Reads lines from standard input on the main loop; onClosed runs at end of input.
  void attachToStandardInput(std::function<void()> onClosed);

private:
  nlohmann::json answer(const nlohmann::json& request);

  HollyhockAppDelegate& app_;
  std::function<void(std::string_view)> write_;
};

}  // namespace quillet
