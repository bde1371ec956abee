// The small commands: handler calls and settings from inside a handler, the applet's records,
// activation policy, sleep and the script's log line.

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "commands/CommandRegistry.h"
#include "core/AppRecords.h"
#include "core/HollyhockAppDelegate.h"
#include "platform/Platform.h"
#include "core/SettingsInterpreter.h"
#include "core/ValueJson.h"

namespace quillet {
namespace {

using App = HollyhockAppDelegate;

CommandReply runHandler(App& app, const CommandInput& in) {
  if (!in.record) return std::nullopt;
  const ScriptRecord lowered = lowercaseKeyDictionary(*in.record);
  const ScriptValue* handler = findKey(lowered, "handler");
  if (!handler) return std::nullopt;
  auto name = textualForm(*handler);
  if (!name) return std::nullopt;
  // The handler gets the record with its keys in the script's own case.
  app.doAppleScriptWithFunction("doHandler" + *name, {ScriptValue(*in.record)});
  return std::nullopt;
}

CommandReply handleResult(App& app, const CommandInput& in) {
  app.handleAppleScriptResult(in.raw);
  return std::nullopt;
}

CommandReply currentAppInfoDic(App& app, const CommandInput&) {
  app.appRecords().setValueTocurrentAppInfoDic();
  return ScriptValue(app.appRecords().currentAppInfoDic());
}

CommandReply activeAppInfoDic(App& app, const CommandInput&) {
  auto active = app.appRecords().activeApplication();
  if (!active) return ScriptValue::missing();
  return ScriptValue(app.appRecords().runAppDicWithNSRunningApplication(&*active));
}

CommandReply setActivationPolicy(App& app, const CommandInput& in) {
  using platform::ActivationPolicy;
  if (!in.value || !in.value->isText()) return std::nullopt;
  static const std::pair<std::string_view, ActivationPolicy> kPolicies[] = {
      {"NSApplicationActivationPolicyRegular", ActivationPolicy::Regular},
      {"NSApplicationActivationPolicyAccessory", ActivationPolicy::Accessory},
      {"LSUIElement", ActivationPolicy::Accessory},
      {"NSApplicationActivationPolicyProhibited", ActivationPolicy::Prohibited},
      {"LSBackgroundOnly", ActivationPolicy::Prohibited},
  };
  for (auto [name, policy] : kPolicies)
    if (in.value->text() == name) app.platform().workspace->setActivationPolicy(policy);
  return std::nullopt;
}

CommandReply sleepCommand(App&, const CommandInput& in) {
  const float seconds = in.value ? float(readReal(*in.value).value_or(0)) : 0;
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return std::nullopt;
}

CommandReply nsLog(App& app, const CommandInput& in) {
  if (!app.settings().isDebugLog) return std::nullopt;
  std::optional<std::string> text;
  if (in.value) {
    text = textualForm(*in.value);
    if (!text && (in.value->isList() || in.value->isRecord()))
      text = valueToJson(*in.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  app.log().write(text.value_or("Unknown Value"));
  return std::nullopt;
}

// Registered but without an operation: answers an empty reply.
CommandReply setMedia(App&, const CommandInput&) { return std::nullopt; }

constexpr CommandRow kRows[] = {
    {FourCharCode("Slee"), FourCharCode("p___"), "sleep", ParameterReading::Value, sleepCommand},
    {FourCharCode("App_"), FourCharCode("ActP"), "setActivationPolicy", ParameterReading::Value, setActivationPolicy},
    {FourCharCode("Debu"), FourCharCode("gLog"), "NSLog", ParameterReading::Value, nsLog},
    {FourCharCode("Info"), FourCharCode("AApp"), "activeAppInfoDic", ParameterReading::Value, activeAppInfoDic},
    {FourCharCode("Info"), FourCharCode("TApp"), "currentAppInfoDic", ParameterReading::Value, currentAppInfoDic},
    {FourCharCode("QlEt"), FourCharCode("RunH"), "runHandler", ParameterReading::Record, runHandler},
    {FourCharCode("QLET"), FourCharCode("RunH"), "runHandler", ParameterReading::Record, runHandler},
    {FourCharCode("QlEt"), FourCharCode("Hndl"), "handleResult", ParameterReading::AsIs, handleResult},
    {FourCharCode("QLET"), FourCharCode("Hndl"), "handleResult", ParameterReading::AsIs, handleResult},
    {FourCharCode("PGSN"), FourCharCode("Medi"), "setMedia", ParameterReading::Value, setMedia},
};

}  // namespace

std::span<const CommandRow> coreCommands() { return kRows; }

}  // namespace quillet
