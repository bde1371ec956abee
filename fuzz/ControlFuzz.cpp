// Fuzzes the control channel with request lines as a driver could send them: raw bytes, and
// requests built from every op with ids and values nested far past the limit and long texts.
// Requests that would run programs or touch files outside the applet (shell commands, file
// operations) are left out; everything else is handled as the channel handles it.

#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <memory>

#include "app/ControlChannel.h"
#include "app/HeadlessControl.h"
#include "core/AppRecords.h"
#include "fuzz/FuzzRuntime.h"

using namespace quillet;
using nlohmann::json;

namespace {

constexpr const char* kOps[] = {"state", "call", "result", "send", "quit", "set",
                                "post", "click", "choose", "close", "hotkey", "nonsense"};
constexpr const char* kKeys[] = {"handler", "args", "record", "class", "id", "param", "button", "path",
                                 "keycode", "keychar", "modifiers", "screens", "pointer", "applications", "active"};
// Command classes whose commands stay inside the applet.
constexpr std::string_view kHarmlessClasses[] = {"Dict", "Hndl", "Text", "Info", "Debu", "Clip"};

struct Runtime : fuzz::FuzzRuntime {
  std::unique_ptr<ControlChannel> channel;
  std::unique_ptr<platform::headless::HeadlessControlTarget> headlessControl;

  Runtime() {
    channel = std::make_unique<ControlChannel>(*app, [](std::string_view) {});
    headlessControl = platform::headless::headlessControlTarget(*platform, [this] { app->appRecords().didChangeScreenParameters(); });
    app->controlOps().addOps(platform::headless::headlessControlOps(), *headlessControl);
  }
};

std::string nested(FuzzedDataProvider& data, const std::string& inner) {
  const size_t depth = data.ConsumeBool() ? data.ConsumeIntegralInRange<size_t>(0, 300)
                                          : data.ConsumeIntegralInRange<size_t>(0, 200000);
  const bool arrays = data.ConsumeBool();
  std::string out;
  out.reserve(depth * (arrays ? 2 : 8) + inner.size());
  for (size_t i = 0; i < depth; ++i) out += arrays ? "[" : "{\"a\":";
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += arrays ? "]" : "}";
  return out;
}

// A JSON string of any bytes; bytes that are not UTF-8 become U+FFFD, as a driver's JSON would hold.
std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

std::string value(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: return quoted(data.ConsumeRandomLengthString(64));
    case 1: return std::to_string(data.ConsumeIntegral<int64_t>());
    case 2: return quoted(std::string(data.ConsumeIntegralInRange<size_t>(0, 1 << 20), 'x'));
    case 3: return nested(data, quoted(data.ConsumeRandomLengthString(16)));
    default: return data.ConsumeRandomLengthString(64);  // not necessarily JSON
  }
}

std::string builtRequest(FuzzedDataProvider& data) {
  std::string line = "{\"op\":\"" + std::string(data.PickValueInArray(kOps)) + "\"";
  if (data.ConsumeBool()) line += ",\"id\":" + value(data);
  for (int n = data.ConsumeIntegralInRange(0, 3); n > 0; --n)
    line += ",\"" + std::string(data.PickValueInArray(kKeys)) + "\":" + value(data);
  return line + "}";
}

// Whether handling the line can only reach the applet itself.
bool harmless(std::string_view line) {
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object()) return true;
  const auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return true;
  if (*op == "send") {
    const auto cls = request.find("class");
    if (cls == request.end() || !cls->is_string()) return true;
    for (auto harmlessClass : kHarmlessClasses)
      if (*cls == harmlessClass) return true;
    return false;
  }
  if (*op == "result") {
    // Settings that start programs or scripts.
    const auto record = request.find("record");
    if (record == request.end() || !record->is_object()) return true;
    for (const auto& [key, v] : record->items()) {
      std::string lower;
      for (char c : key) lower += char(g_ascii_tolower(c));
      if (lower == "command" || lower == "terminatecommand" || lower == "init") return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Runtime runtime;
  FuzzedDataProvider data(bytes, size);
  for (int lines = 0; lines < 8 && data.remaining_bytes() > 0; ++lines) {
    const std::string line = data.ConsumeBool() ? data.ConsumeRandomLengthString(4096) : builtRequest(data);
    isQuitRequest(line);
    if (harmless(line)) runtime.channel->handleLine(line);
  }
  // Delayed work the requests started (menus, timers, the quit sequence) runs too.
  for (int i = 0; i < 8 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return 0;
}
