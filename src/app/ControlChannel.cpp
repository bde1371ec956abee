#include "app/ControlChannel.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/HollyhockAppDelegate.h"
#include "core/ScriptCaller.h"
#include "core/engine/ScriptEngine.h"
#include "library/ValueJson.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {
namespace {

using nlohmann::json;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it.
size_t nestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A request as a JSON object, or nothing when the line is not one (or nests too deeply to be
// echoed back safely).
std::optional<json> parseRequest(std::string_view line) {
  if (nestingDepth(line) > kMaxRequestNesting) return std::nullopt;
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return std::nullopt;
  return request;
}


}  // namespace

ControlChannel::ControlChannel(HollyhockAppDelegate& app, std::function<void(std::string_view)> write)
    : app_(app), write_(std::move(write)) {
  auto& caller = app_.scriptCaller();
  caller.onCall = [this](std::string_view handler, const ScriptList& args) {
    json list = json::array();
    for (const auto& a : args) list.push_back(valueToJson(a));
    emit({{"event", "call"}, {"handler", handler}, {"args", std::move(list)}});
  };
  caller.onReturn = [this](std::string_view handler, const std::optional<ScriptValue>& result,
                           const std::optional<ScriptError>& error) {
    json event{{"event", "return"}, {"handler", handler}};
    if (result) event["result"] = valueToJson(*result);
    if (error) {
      json e = json::object();
      if (error->number) e["number"] = *error->number;
      if (error->message) e["message"] = *error->message;
      event["error"] = std::move(e);
    }
    emit(event);
  };
  app_.log().addSink([this](std::string_view line) { emit({{"event", "log"}, {"line", line}}); });
  app_.diagnostics().addListener([this](const Diagnostic& d) {
    emit({{"event", "diagnostic"}, {"kind", d.kind}, {"message", d.message}});
  });
}

void ControlChannel::emit(const json& event) { write_(dump(event)); }

bool isQuitRequest(std::string_view line) {
  if (line.find("quit") == std::string_view::npos) return false;
  auto request = parseRequest(line);
  if (!request) return false;
  auto op = request->find("op");
  return op != request->end() && *op == "quit";
}

void ControlChannel::handleLine(std::string_view line) {
  if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; })) return;
  auto request = parseRequest(line);
  json out;
  if (!request) {
    out = {{"ok", false}, {"error", nestingDepth(line) > kMaxRequestNesting
                                        ? fmt::format("malformed request: nested more than {} deep", kMaxRequestNesting)
                                        : "malformed request: one JSON object per line"}};
  } else {
    out = answer(*request);
    if (request->contains("id")) out["id"] = (*request)["id"];
  }
  write_(dump(out));
}

void ControlChannel::handleOverlongLine() {
  write_(dump({{"ok", false}, {"error", fmt::format("request longer than {} bytes", kMaxControlLineBytes)}}));
}

json ControlChannel::answer(const json& request) {
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return {{"ok", false}, {"error", "missing \"op\""}};
  const std::string& name = op->get_ref<const std::string&>();
  const ControlRegistry::Run* run = app_.controlOps().find(name);
  if (!run)
    return {{"ok", false},
            {"error", fmt::format("unknown op \"{}\"; the ops are {}", name, fmt::join(app_.controlOps().opNames(), ", "))}};
  try {
    ControlAnswer result = (*run)(request);
    if (auto* error = std::get_if<ControlError>(&result)) return {{"ok", false}, {"error", error->message}};
    json out = json::object();
    out["ok"] = true;
    for (auto& [key, value] : std::get<json>(result).items()) out[key] = value;
    return out;
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", std::string("bad request: ") + e.what()}};
  }
}

namespace {

// Lines read but not yet handled; the reader waits while this many are pending.
constexpr size_t kMaxPendingLines = 16;

}  // namespace

// Lines handed from the reader thread to the main loop.
struct ControlInbox {
  std::mutex mutex;
  std::condition_variable space;
  std::deque<std::optional<std::string>> lines;  // nothing: a line over the length cap
  bool ended = false;                            // the input has ended
  ControlChannel* channel = nullptr;             // nothing once the channel is gone
  std::function<void()> onClosed;
  bool draining = false;  // main thread only
};

namespace {

// On the main loop: handles the pending lines in order, then the end of input. A handler run
// from here may spin the loop again; the drain further up then takes the lines that arrive.
gboolean drainInbox(gpointer data) {
  const std::shared_ptr<ControlInbox> inbox = *static_cast<std::shared_ptr<ControlInbox>*>(data);
  if (inbox->draining) return G_SOURCE_REMOVE;
  inbox->draining = true;
  std::function<void()> onClosed;
  for (;;) {
    std::unique_lock lock(inbox->mutex);
    if (!inbox->channel) break;
    if (inbox->lines.empty()) {
      if (inbox->ended) onClosed = std::exchange(inbox->onClosed, nullptr);
      break;
    }
    std::optional<std::string> line = std::move(inbox->lines.front());
    inbox->lines.pop_front();
    ControlChannel* channel = inbox->channel;
    lock.unlock();
    inbox->space.notify_one();
    if (line)
      channel->handleLine(*line);
    else
      channel->handleOverlongLine();
  }
  inbox->draining = false;
  if (onClosed) onClosed();
  return G_SOURCE_REMOVE;
}

void wakeMainLoop(const std::shared_ptr<ControlInbox>& inbox) {
  GSource* source = g_idle_source_new();
  // The priority of bus signals and timers, not below it: a flood of those must not keep
  // requests waiting.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drainInbox, new std::shared_ptr<ControlInbox>(inbox),
                        [](gpointer data) { delete static_cast<std::shared_ptr<ControlInbox>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Reader thread: false once the channel is gone.
bool deliver(const std::shared_ptr<ControlInbox>& inbox, std::optional<std::string> line) {
  // Seen here, not when the main loop gets to it: the loop may be held by a runaway handler.
  if (line && isQuitRequest(*line)) scriptInterrupt::requestStop();
  {
    std::unique_lock lock(inbox->mutex);
    inbox->space.wait(lock, [&] { return !inbox->channel || inbox->lines.size() < kMaxPendingLines; });
    if (!inbox->channel) return false;
    inbox->lines.push_back(std::move(line));
  }
  wakeMainLoop(inbox);
  return true;
}

// Reader thread: splits the input into lines, each at most kMaxControlLineBytes long; the rest of
// a longer line is skipped without being kept.
void readLines(std::shared_ptr<ControlInbox> inbox, int fd) {
  std::string line;
  bool overlong = false;
  std::vector<char> buffer(64 << 10);
  bool open = true;
  while (open) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer.data(), size_t(n));
    while (open && !chunk.empty()) {
      const size_t newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (!overlong && line.size() + part.size() <= kMaxControlLineBytes) {
        line.append(part);
      } else if (!overlong) {
        overlong = true;
        std::string().swap(line);
      }
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      open = deliver(inbox, overlong ? std::nullopt : std::optional(std::move(line)));
      line.clear();
      overlong = false;
    }
  }
  if (open && (overlong || !line.empty())) open = deliver(inbox, overlong ? std::nullopt : std::optional(std::move(line)));
  ::close(fd);
  if (!open) return;
  {
    std::lock_guard lock(inbox->mutex);
    inbox->ended = true;
  }
  wakeMainLoop(inbox);
}

}  // namespace

void ControlChannel::attachToStandardInput(std::function<void()> onClosed) {
  // The channel reads a private copy of the input; the programs the script starts inherit an
  // empty one in its place, so that none of them can read requests meant for the runtime.
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && empty >= 0) {
    dup2(empty, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
  } else {
    if (fd >= 0) close(fd);
    fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  if (empty >= 0) close(empty);
  if (fd >= 0) attachToInput(fd, std::move(onClosed));
}

void ControlChannel::attachToInput(int fd, std::function<void()> onClosed) {
  inbox_ = std::make_shared<ControlInbox>();
  inbox_->channel = this;
  inbox_->onClosed = std::move(onClosed);
  // Detached: at exit it may still wait in read(); it touches nothing but the inbox it shares.
  std::thread(readLines, inbox_, fd).detach();
}

ControlChannel::~ControlChannel() {
  if (!inbox_) return;
  {
    std::lock_guard lock(inbox_->mutex);
    inbox_->channel = nullptr;
  }
  inbox_->space.notify_all();
}

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace

std::function<void(std::string_view)> privateStandardOutput() {
  std::fflush(stdout);
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0)
    dup2(STDERR_FILENO, STDOUT_FILENO);
  else
    fd = STDOUT_FILENO;
  return [fd](std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out += '\n';
    writeAll(fd, out);
  };
}

}  // namespace quillet
