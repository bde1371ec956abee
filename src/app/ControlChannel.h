#pragma once
// Drives a running applet from outside: one JSON object per line in, one per line out.
// Requests carry "op" (and optionally "id", echoed in the answer); the runtime also writes
// event lines for handler calls, log lines and the end of the process.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/ControlOps.h"

namespace quillet {

class HollyhockAppDelegate;

// A longer request line is refused with an error answer.
inline constexpr size_t kMaxControlLineBytes = size_t(4) << 20;
// Arrays and objects nested deeper than this in a request: refused with an error answer.
inline constexpr size_t kMaxRequestNesting = 256;

// The applet core's operations and part of `state`, bound by the hub before any feature's.
std::span<const ControlOpFor<HollyhockAppDelegate>> coreControlOps();
std::span<const StateContributorFor<HollyhockAppDelegate>> coreStateContributors();

class ControlChannel {
public:
  // write receives each output line without its newline. The channel answers the operations in
  // the hub's control registry (app.controlOps()), those added after it was made too.
  ControlChannel(HollyhockAppDelegate& app, std::function<void(std::string_view)> write);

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
};

// Moves standard output out of the channel's way: answers go to a private copy of it, and
// standard output itself becomes standard error, so that what the script prints (or what a
// program it starts writes there) never mixes with answers. Returns the channel's line writer.
std::function<void(std::string_view)> privateStandardOutput();

// Whether a line is a well-formed quit request.
bool isQuitRequest(std::string_view line);

}  // namespace quillet
