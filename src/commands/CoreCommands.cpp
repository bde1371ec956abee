// The small commands: handler calls and settings from inside a handler, the applet's records,
// activation policy, sleep and the script's log line.

#include <nlohmann/json.hpp>

#include "core/AppRecords.h"
#include "core/CommandRegistry.h"
#include "core/HandlerCallService.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "library/SystemLog.h"
#include "library/ValueJson.h"
#include "library/loop/ScriptInterrupt.h"
#include "platform/Workspace.h"

namespace quillet {
namespace {

using Core = CoreCommandTarget;

CommandReply runHandler(Core& core, const CommandInput& in) {
  if (!in.record) return std::nullopt;
  // The lower-cased copy serves only to find "handler" in whatever case the script wrote it. A
  // record {Handler:"Foo", x:1} calls doHandlerFoo with the original record.
  const ScriptRecord lowered = lowercaseKeyDictionary(*in.record);
  const ScriptValue* handler = findKey(lowered, "handler");
  if (!handler) return std::nullopt;
  auto name = textualForm(*handler);
  // A list or record has no text form to build a handler name from, so nothing is called.
  if (!name) return std::nullopt;
  // The handler gets the record with its keys in the script's own case.
  core.calls.callScriptHandler("doHandler" + *name, {ScriptValue(*in.record)});
  return std::nullopt;
}

CommandReply handleResult(Core& core, const CommandInput& in) {
  // The descriptor goes on unconverted and without a check, so applyHandlerResult also has to deal
  // with an absent one.
  core.settings.applyHandlerResult(in.raw);
  return std::nullopt;
}

CommandReply currentAppInfoDic(Core& core, const CommandInput&) {
  // This must run before the record is read, so that the reply includes what it sets.
  core.appRecords.setValueTocurrentAppInfoDic();
  return ScriptValue(core.appRecords.currentAppInfoDic());
}

CommandReply activeAppInfoDic(Core& core, const CommandInput&) {
  auto active = core.appRecords.activeApplication();
  if (!active) return ScriptValue::missing();
  // The pointer is to the local copy and is good only for this call.
  return ScriptValue(core.appRecords.runAppDicWithNSRunningApplication(&*active));
}

CommandReply setActivationPolicy(Core& core, const CommandInput& in) {
  using platform::ActivationPolicy;
  // Only text is considered, and names are compared exactly, case included. An unknown name
  // changes nothing, and the script gets no reply in either case.
  if (!in.value || !in.value->isText()) return std::nullopt;
  // Names of the application property list keys are accepted beside the policy constants, so two
  // policies have two names each.
  static const std::pair<std::string_view, ActivationPolicy> kPolicies[] = {
      {"NSApplicationActivationPolicyRegular", ActivationPolicy::Regular},
      {"NSApplicationActivationPolicyAccessory", ActivationPolicy::Accessory},
      {"LSUIElement", ActivationPolicy::Accessory},
      {"NSApplicationActivationPolicyProhibited", ActivationPolicy::Prohibited},
      {"LSBackgroundOnly", ActivationPolicy::Prohibited},
  };
  for (auto [name, policy] : kPolicies)
    if (in.value->text() == name) core.workspace.setActivationPolicy(policy);
  return std::nullopt;
}

CommandReply sleepCommand(Core&, const CommandInput& in) {
  // An absent value or one that is not a number counts as 0, and neither 0 nor a negative number
  // waits at all.
  const float seconds = in.value ? float(readReal(*in.value).value_or(0)) : 0;
  // Nothing else runs meanwhile, but a stop ends the sleep.
  if (seconds > 0) scriptInterrupt::waitUnlessStopped(seconds);
  return std::nullopt;
}

CommandReply nsLog(Core& core, const CommandInput& in) {
  // Tested first, so a script's log lines cost no formatting while debug logging is off.
  if (!core.settings.isDebugLog) return std::nullopt;
  const std::optional<std::string> text = in.value ? shownForm(*in.value) : std::nullopt;
  // "Unknown Value" is written both when no value came and when the value has no shown form, so
  // the call still leaves a line in the log.
  core.log.write(text.value_or("Unknown Value"));
  return std::nullopt;
}

// runHandler and handleResult are listed under two class codes that differ only in case, because
// codes are compared as they are. Both rows of a pair name the same function, so a lookup by name
// gives the same behaviour whichever row it finds; a change to one must be made to the other.
constexpr CommandRowFor<CoreCommandTarget> kCoreCommandRows[] = {
    {FourCharCode("Slee"), FourCharCode("p___"), "sleep", ParameterReading::Value, sleepCommand},
    {FourCharCode("App_"), FourCharCode("ActP"), "setActivationPolicy", ParameterReading::Value, setActivationPolicy},
    {FourCharCode("Debu"), FourCharCode("gLog"), "NSLog", ParameterReading::Value, nsLog},
    {FourCharCode("Info"), FourCharCode("AApp"), "activeAppInfoDic", ParameterReading::Value, activeAppInfoDic},
    {FourCharCode("Info"), FourCharCode("TApp"), "currentAppInfoDic", ParameterReading::Value, currentAppInfoDic},
    {FourCharCode("QlEt"), FourCharCode("RunH"), "runHandler", ParameterReading::Record, runHandler},
    {FourCharCode("QLET"), FourCharCode("RunH"), "runHandler", ParameterReading::Record, runHandler},
    {FourCharCode("QlEt"), FourCharCode("Hndl"), "handleResult", ParameterReading::AsIs, handleResult},
    {FourCharCode("QLET"), FourCharCode("Hndl"), "handleResult", ParameterReading::AsIs, handleResult},
};

// Describes the names that runHandler builds, so the prefix here has to stay in step with the one
// it puts before the script's name.
constexpr HandlerEntry kCoreCommandHandlers[] = {
    {"doHandler<name>", "record", "", "the script's runHandler command with \"handler\" <name>"},
};

}  // namespace

std::span<const CommandRowFor<CoreCommandTarget>> coreCommands() { return kCoreCommandRows; }
std::span<const HandlerEntry> coreCommandHandlers() { return kCoreCommandHandlers; }

}  // namespace quillet
