#include "core/SettingsInterpreter.h"

#include <vector>

#include "commands/Command.h"
#include "commands/DictionaryStore.h"
#include "commands/ShellRunner.h"
#include "core/HollyhockAppDelegate.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsCheck.h"
#include "events/FolderWatch.h"
#include "events/HotKeys.h"
#include "events/SystemBroadcasts.h"
#include "library/Text.h"
#include "menubar/MenuSettings.h"

namespace quillet {
namespace {

using App = HollyhockAppDelegate;

// Flags are integers, true when not zero. (Fields are not cut to 8 bits: 256 is true.)
std::optional<bool> flag(const ScriptValue& v) { return readIntegerFlag(v); }

void setReplaceString(App& app, const ScriptValue& v, const ScriptRecord&) {
  app.settings().serviceReplaceString = v;
}

// Before the status item and menu rows.
const SettingsRow kRowsBeforeMenus[] = {
    {"savedict",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (auto f = flag(v)) app.dictionaryStore().save_scriptVarDic = *f;
     }},
    {"notificationpriority",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (v.isText() && v.text() == "Growl") app.settings().isPostFirstGrowl = true;
     }},
    {"debuglog",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (auto f = flag(v)) app.isDebugLog = *f;
     }},
    {"replacestring", setReplaceString},
    {"replacetext", setReplaceString},
    {"quitaftersec",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       auto seconds = readSeconds(v);
       if (!seconds || float(*seconds) <= 0) return;
       app.lifecycle().quitAfterSec = float(*seconds);
       app.lifecycle().stopQuitTimer();
       app.lifecycle().startQuitTimer();
     }},
    {"terminatecommand", [](App& app, const ScriptValue& v, const ScriptRecord&) { app.shellRunner().terminateCommand(v); }},
    {"didfinishloadforframedelay",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (auto seconds = readSeconds(v)) app.lifecycle().didFinishLoadForFrameDelay = float(*seconds);
     }},
    {"result",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       if (findKey(record, "result"))
         app.settings().handlerResult = v;
       else
         app.settings().handlerResult.reset();
     },
     true},
    {"webviewnavigationaction",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (!v.isRecord()) return;
       const ScriptValue* url = findKey(v.record(), "url");
       const ScriptValue* action = findKey(v.record(), "action");
       if (!url || !action) return;
       if (auto text = textualForm(*url)) app.settings().navigationActionResultDic.insert_or_assign(*text, *action);
     }},
    {"logapplescripterror",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (auto i = readInteger(v)) app.scriptCaller().isLogAppleScriptError = *i;
     }},
    {"handlertimelimitsec",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (auto seconds = readReal(v)) app.scriptCaller().handlerTimeLimitSec = *seconds > 0 ? *seconds : 0;
     }},
    {"scnotificationlist", [](App& app, const ScriptValue& v, const ScriptRecord&) { app.broadcasts().setupSCNotification(v); }},
    {"runscnotificationhandler",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { app.broadcasts().runSCNotificationHandler(v); }},
    {"axnotificationlist", nullptr},                   // accessibility notification set-up
    {"fseventfolderlist", [](App& app, const ScriptValue& v, const ScriptRecord&) { app.folderWatch().setupFSEvent(v); }},
    {"autosaveandrestorewindowframebyname", nullptr},  // web-view windows
    {"clearwebviewcache", nullptr},                    // web-view windows
    {"quit",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (flag(v).value_or(false)) app.lifecycle().quit();
     }},
    {"init",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (!flag(v).value_or(false)) return;
       app.scriptCaller().runInitScript();
       app.lifecycle().quit();
     }},
};

// After the status item and menu rows.
const SettingsRow kRowsAfterMenus[] = {
    {"idlesec",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       auto seconds = readSeconds(v);
       if (!seconds) return;
       app.lifecycle().idleSec = float(*seconds);
       if (app.lifecycle().idleSec > 0)
         app.lifecycle().startIdleTimer();
       else
         app.lifecycle().stopIdleTimer();
     }},
    {"doaftersec",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (!v.isRecord()) return;
       const ScriptValue* name = findKey(v.record(), "handler");
       const ScriptValue* seconds = findKey(v.record(), "sec");
       if (!name || !seconds) return;
       const ScriptValue* userInfo = findKey(v.record(), "userinfo");
       auto text = textualForm(*name);
       if (!text) return;
       app.lifecycle().scheduleRunAfterSec(*text, *seconds, userInfo ? *userInfo : ScriptValue::missing());
     }},
    {"command",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (v.isRecord()) app.shellRunner().doCommand(v.record());
     }},
    {"nsworkspacenotificationlist",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { app.broadcasts().registerNSWorkspaceNotificationn(v); }},
    {"nsdistributednotificationlist",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { app.broadcasts().registerDistributedNotificationn(v); }},
    {"eventlist",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (!v.isList() || v.list().empty()) return;
       auto& gate = app.scriptCaller().eventDic;
       gate.clear();
       for (const auto& item : v.list())
         if (auto text = textualForm(item)) {
           std::string name = lowercased(*text);
           gate.insert_or_assign(name, name);
         }
     }},
    {"hotkeylist", [](App& app, const ScriptValue& v, const ScriptRecord&) { app.hotKeys().registerHotKey(v); }},
    {"removehotkeynamelist", [](App& app, const ScriptValue& v, const ScriptRecord&) { app.hotKeys().removeHotKey(v); }},
    {"webviewwindow", nullptr},         // web-view windows: handleWebViewWithDictionary
    {"webviewwindowlist", nullptr},     // web-view windows
};

}  // namespace

std::span<const SettingsRow> SettingsInterpreter::rows() {
  static const std::vector<SettingsRow> all = [] {
    std::vector<SettingsRow> rows(std::begin(kRowsBeforeMenus), std::end(kRowsBeforeMenus));
    for (const auto& row : menuSettingsRows()) rows.push_back(row);
    rows.insert(rows.end(), std::begin(kRowsAfterMenus), std::end(kRowsAfterMenus));
    return rows;
  }();
  return all;
}

void SettingsInterpreter::handleAppleScriptResult(const std::optional<Descriptor>& result) {
  if (!result) return;
  auto value = descriptorToValue(*result);
  if (!value) return;  // a record that fails to convert changes nothing
  applySettingsValue(*value);
}

void SettingsInterpreter::applySettingsValue(const ScriptValue& value) {
  if (value.isRecord()) {
    applyRecord(lowercaseKeyDictionary(value.record()));
    return;
  }
  // A single value or an empty list reads as the empty record; a non-empty list changes nothing.
  if (value.isList() && !value.list().empty()) return;
  applyRecord({});
}

void SettingsInterpreter::applyRecord(const ScriptRecord& record) {
  if (app_.diagnostics().enabled()) checkSettingsRecord(record, app_.diagnostics());
  static const ScriptValue absent = ScriptValue::null();
  for (const auto& row : rows()) {
    if (!row.apply || (record.empty() && !row.appliesWhenAbsent)) continue;
    const ScriptValue* value = findKey(record, row.key);
    if (value)
      row.apply(app_, *value, record);
    else if (row.appliesWhenAbsent)
      row.apply(app_, absent, record);
  }
}

}  // namespace quillet
