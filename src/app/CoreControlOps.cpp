// Control operations of the applet core: the state of every feature, handler calls, settings
// records, commands and quitting.

#include <algorithm>
#include <optional>

#include "app/ControlChannel.h"
#include "app/HollyhockAppDelegate.h"
#include "core/AppRecords.h"
#include "core/CommandRegistry.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "library/ValueJson.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using nlohmann::json;
using App = HollyhockAppDelegate;

// Throws instead of returning a ControlError, so that callers can use the converted value inside
// an expression; "what" names the offending request field in the message.
ScriptValue valueOrError(const json& j, const char* what) {
  auto v = valueFromJson(j);
  if (!v) throw std::invalid_argument(std::string("cannot read ") + what + " as script values");
  return *v;
}

json timerState(const Timer* timer) {
  if (!timer || !timer->active()) return nullptr;
  return {{"interval", timer->interval()}, {"repeats", timer->repeats()},
          {"fireIn", std::max(0.0, timer->nextFireTime() - monotonicSeconds())}};
}

template <class Map>
json mapState(const Map& map) {
  json out = json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

void addCoreState(App& app, json& state) {
  const auto& life = app.lifecycle();
  const auto& caller = app.scriptCaller();
  const auto& settings = app.settings();
  state["phase"] = phaseName(life.phase());
  json named = json::object();
  for (const auto& [name, timer] : life.runAfterSecTimers()) named[name] = timerState(timer.get());
  state["timers"] = {{"quit", timerState(life.quitTimer())}, {"idle", timerState(life.idleTimer())}, {"afterSec", named}};
  state["settings"] = {
      {"quitAfterSec", life.quitAfterSec},
      {"idleSec", life.idleSec},
      {"runAfterSecHandlerToSecDic", valueToJson(ScriptValue(life.runAfterSecHandlerToSecDic))},
      {"isDebugLog", app.settings().isDebugLog},
      {"isLogScriptError", caller.isLogScriptError},
      {"handlerTimeLimitSec", caller.handlerTimeLimitSec},
      {"runServiceCount", caller.runServiceCount()},
  };
  state["gate"] = {{"eventDic", mapState(caller.eventDic)},
                   {"disableEventDic", mapState(caller.disableEventDic)},
                   {"currentEventNameDic", mapState(caller.currentEventNameDic)}};
  // Null here means that the settings hold no handler result at the moment.
  state["handlerResult"] = settings.handlerResult ? valueToJson(*settings.handlerResult) : json();
}

const StateContributorFor<App> kCoreControlStateParts[] = {
    addCoreState,
};

// `state` gathers every part of it that the core and the features contribute.
ControlAnswer stateOp(App& app, const json&) { return json{{"state", app.controlOps().state()}}; }

// A missing "handler" makes at() throw, while one of the wrong type gets the error answer below.
// Without "args" the handler is called with an empty list.
ControlAnswer callOp(App& app, const json& request) {
  const auto& handler = request.at("handler");
  if (!handler.is_string()) return ControlError{"\"handler\" must be text"};
  ScriptList args;
  if (request.contains("args")) {
    ScriptValue list = valueOrError(request["args"], "\"args\"");
    if (!list.isList()) return ControlError{"\"args\" must be a list"};
    args = std::move(list.list());
  }
  // The answer is an empty object and carries nothing that the handler returned.
  app.callScriptHandler(handler.get<std::string>(), std::move(args));
  return json::object();
}

ControlAnswer resultOp(App& app, const json& request) {
  app.settings().applySettingsValue(valueOrError(request.at("record"), "\"record\""));
  return json::object();
}

ControlAnswer sendOp(App& app, const json& request) {
  // An absent key throws from at(); a value that is not text, or text that FourCharCode cannot
  // take, gives nullopt and so the shared error below. Since "event" wins over "id", a request
  // with "event":"abcd" and "id":7 keeps 7 purely as its own number; without "event", the same 7
  // would be read as the command's ID and refused.
  auto code = [&](const char* key) {
    const auto& j = request.at(key);
    return j.is_string() ? FourCharCode::fromText(j.get<std::string>()) : std::nullopt;
  };
  // The command's ID is "event"; drivers written before that give it as "id".
  auto eventClass = code("class"), eventId = code(request.contains("event") ? "event" : "id");
  if (!eventClass || !eventId) return ControlError{"\"class\" and \"event\" must be four characters"};
  const CommandRow* row = app.commands().find(*eventClass, *eventId);
  if (!row) return ControlError{"no command " + eventClass->text() + "/" + eventId->text()};
  // Stays empty when the request has no "param", so the command is served without a parameter.
  // Otherwise the JSON passes through two conversions, to a script value and then to a descriptor,
  // and either can fail: the first throws, the second gives an error answer.
  std::optional<Descriptor> parameter;
  if (request.contains("param")) {
    parameter = valueToDescriptor(valueOrError(request["param"], "\"param\""));
    if (!parameter) return ControlError{"\"param\" has no script form"};
  }
  auto reply = serveCommand(*row, parameter);
  // An answer without "reply" means either that the command gave none or that its descriptor has
  // no script value.
  json out = json::object();
  if (reply)
    if (auto value = descriptorToValue(*reply)) out["reply"] = valueToJson(*value);
  return out;
}

ControlAnswer quitOp(App& app, const json&) {
  app.lifecycle().quit();
  return json::object();
}

// The spans returned below point into this table, which therefore has to have static storage.
const ControlOpFor<App> kCoreControlOps[] = {
    {"state", stateOp}, {"call", callOp}, {"result", resultOp}, {"send", sendOp}, {"quit", quitOp},
};

}  // namespace

std::span<const ControlOpFor<HollyhockAppDelegate>> coreControlOps() { return kCoreControlOps; }
std::span<const StateContributorFor<HollyhockAppDelegate>> coreStateContributors() { return kCoreControlStateParts; }

}  // namespace quillet
