#include "app/ControlChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <algorithm>

#include "core/HollyhockAppDelegate.h"
#include "core/ScriptCaller.h"
#include "core/ValueJson.h"
#include "core/engine/ScriptEngine.h"

namespace quillet {
namespace {

using nlohmann::json;

// `state` gathers every feature's part.
ControlAnswer stateOp(HollyhockAppDelegate& app, const json&) {
  static const std::span<const StateContributor> kStateFamilies[] = {
      coreStateContributors(),
      menuStateContributors(),
      shellStateContributors(),
      eventStateContributors(),
      broadcastStateContributors(),
  };
  json state = json::object();
  for (auto family : kStateFamilies)
    for (auto contribute : family) contribute(app, state);
  return json{{"state", std::move(state)}};
}

const ControlOp kChannelOps[] = {{"state", stateOp}};

const std::span<const ControlOp> kOpFamilies[] = {
    kChannelOps,
    coreControlOps(),
    menuControlOps(),
    eventControlOps(),
    broadcastControlOps(),
};

const ControlOp* findOp(std::string_view name) {
  for (auto family : kOpFamilies)
    for (const auto& op : family)
      if (op.op == name) return &op;
  return nullptr;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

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
}

void ControlChannel::emit(const json& event) { write_(dump(event)); }

void ControlChannel::handleLine(std::string_view line) {
  if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; })) return;
  json request = json::parse(line, nullptr, false);
  json out;
  if (request.is_discarded() || !request.is_object()) {
    out = {{"ok", false}, {"error", "malformed request: one JSON object per line"}};
  } else {
    out = answer(request);
    if (request.contains("id")) out["id"] = request["id"];
  }
  write_(dump(out));
}

json ControlChannel::answer(const json& request) {
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return {{"ok", false}, {"error", "missing \"op\""}};
  const ControlOp* row = findOp(op->get_ref<const std::string&>());
  if (!row) return {{"ok", false}, {"error", "unknown op \"" + op->get<std::string>() + "\""}};
  try {
    ControlAnswer result = row->run(app_, request);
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

struct StdinReader {
  ControlChannel* channel;
  std::function<void()> onClosed;
  GDataInputStream* data;
};

void readNextLine(StdinReader* reader);

void onLine(GObject* source, GAsyncResult* result, gpointer user) {
  auto* reader = static_cast<StdinReader*>(user);
  gsize length = 0;
  GError* error = nullptr;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (error && error->domain == G_CONVERT_ERROR) {
    // Not UTF-8: answer it as malformed and go on with the next line.
    g_clear_error(&error);
    reader->channel->handleLine("\x01");
    readNextLine(reader);
    return;
  }
  if (!line) {
    g_clear_error(&error);
    auto onClosed = std::move(reader->onClosed);
    g_object_unref(reader->data);
    delete reader;
    if (onClosed) onClosed();
    return;
  }
  reader->channel->handleLine({line, length});
  g_free(line);
  readNextLine(reader);
}

void readNextLine(StdinReader* reader) {
  g_data_input_stream_read_line_async(reader->data, G_PRIORITY_DEFAULT, nullptr, onLine, reader);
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
    fd = STDIN_FILENO;
  }
  if (empty >= 0) close(empty);
  GInputStream* in = g_unix_input_stream_new(fd, fd != STDIN_FILENO);
  auto* reader = new StdinReader{this, std::move(onClosed), g_data_input_stream_new(in)};
  g_object_unref(in);
  readNextLine(reader);
}

}  // namespace quillet
