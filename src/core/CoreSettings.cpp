/*
 * Holds the table of settings keys, each with a small function that turns the script's value into
 * a change on the core's components. A number or flag that cannot be read changes nothing, so the
 * earlier setting stands. Rows for timers store the new length first and then start or stop the
 * timer.
 */
#include "core/CoreSettings.h"

#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "library/Text.h"
#include "library/TextualForm.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

using Core = CoreSettingsTarget;

// Flags are integers, true when not zero. (Fields are not cut to 8 bits: 256 is true.)
std::optional<bool> flag(const ScriptValue& v) { return readIntegerFlag(v); }

const SettingsRowFor<Core> kCoreSettingsRows[] = {
    {30, "debuglog", K::Flag,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       if (auto f = flag(v)) core.settings.isDebugLog = *f;
     }},
    {60, "quitaftersec", K::Number,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       auto seconds = readSeconds(v);
       // The test is on the narrowed float, so a positive double too small for one, such as 1e-60,
       // becomes 0 and is refused like a negative.
       if (!seconds || float(*seconds) <= 0) return;
       core.lifecycle.quitAfterSec = float(*seconds);
       core.lifecycle.stopQuitTimer();
       core.lifecycle.startQuitTimer();
     }},
    {90, "result", K::Any,
     [](Core& core, const ScriptValue& v, const ScriptRecord& record) {
       // Looks in the record, not at v, to tell an absent key from one with an empty value:
       // absence clears the kept result.
       if (findKey(record, "result"))
         core.settings.handlerResult = v;
       else
         core.settings.handlerResult.reset();
     },
     true},
    {110, "logapplescripterror", K::Number,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       if (auto i = readInteger(v)) core.caller.isLogScriptError = *i;
     }},
    {120, "handlertimelimitsec", K::Number,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       // Zero and negatives are stored as 0: -5 becomes 0, 2.5 stays 2.5.
       if (auto seconds = readReal(v)) core.caller.handlerTimeLimitSec = *seconds > 0 ? *seconds : 0;
     }},
    {190, "quit", K::Flag,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       if (flag(v).value_or(false)) core.lifecycle.quit();
     }},
    {200, "init", K::Flag,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       if (!flag(v).value_or(false)) return;
       core.caller.runInitScript();
       core.lifecycle.quit();
     }},
    {440, "idlesec", K::Number,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       auto seconds = readSeconds(v);
       if (!seconds) return;
       core.lifecycle.idleSec = float(*seconds);
       // Zero or less stops the timer, whereas quitaftersec ignores such values.
       if (core.lifecycle.idleSec > 0)
         core.lifecycle.startIdleTimer();
       else
         core.lifecycle.stopIdleTimer();
     }},
    {450, "doaftersec", K::Record,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       if (!v.isRecord()) return;
       const ScriptValue* name = findKey(v.record(), "handler");
       const ScriptValue* seconds = findKey(v.record(), "sec");
       // handler and sec are required; without userinfo the missing value is passed.
       if (!name || !seconds) return;
       const ScriptValue* userInfo = findKey(v.record(), "userinfo");
       auto text = textualForm(*name);
       if (!text) return;
       core.lifecycle.scheduleRunAfterSec(*text, *seconds, userInfo ? *userInfo : ScriptValue::missing());
     }},
    {490, "eventlist", K::TextList,
     [](Core& core, const ScriptValue& v, const ScriptRecord&) {
       // An empty list leaves the gate as it was; any other replaces it whole, skipping items
       // without a textual form.
       if (!v.isList() || v.list().empty()) return;
       auto& gate = core.caller.eventDic;
       gate.clear();
       for (const auto& item : v.list())
         if (auto text = textualForm(item)) {
           // Lower case makes "Idle" and "idle" one entry.
           std::string name = lowercased(*text);
           gate.insert_or_assign(name, name);
         }
     }},
};

}  // namespace

std::span<const SettingsRowFor<CoreSettingsTarget>> coreSettingsRows() { return kCoreSettingsRows; }

}  // namespace quillet
