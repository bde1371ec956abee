/*
 * Builds the runtime's components around one script engine and passes calls between them. Handler
 * calls go to the script caller, handler results to the settings interpreter, and commands from
 * the script are looked up in the shared CommandRegistry and run with this object as their
 * context. Construction order matters, since components receive this object while later ones do
 * not exist yet. Once destruction begins, sendCommand answers nothing.
 */
#include "core/HollyhockAppDelegate.h"

#include <fmt/format.h>

#include "commands/CommandRegistry.h"
#include "commands/DictionaryStore.h"
#include "commands/ShellRunner.h"
#include "core/AppRecords.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "events/FolderWatch.h"
#include "events/HotKeys.h"
#include "events/SystemBroadcasts.h"
#include "library/Regex.h"
#include "core/SettingsInterpreter.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/StatusItem.h"
#include "platform/UserDefaults.h"

namespace quillet {

HollyhockAppDelegate::HollyhockAppDelegate(AppletBundle bundle, platform::Platform& platform, SystemLog& log,
                                           std::unique_ptr<ScriptEngine> engine)
    : bundle_(std::move(bundle)), platform_(platform), log_(log), engine_(std::move(engine)) {
  // Absent entries of the records built for the script hold the missing value.
  setSetObjectNullValue(ScriptValue::missing());
  setAddObjectOrNullObject(ScriptValue::missing());
  // The callback holds log by reference and is set outside this object, so the destructor has to
  // take it off again.
  setRegexAbandonLog([&log](std::string_view line) { log.write(line); });
  // An engine passed in is used as it is. The default one receives this object before
  // scriptCaller_ and settings_ are made, so nothing may be forwarded to them during its
  // construction.
  if (!engine_) engine_ = makeLuaEngine(*this, bundle_.name);
  appRecords_ = std::make_unique<AppRecords>(platform_, bundle_);
  scriptCaller_ = std::make_unique<ScriptCaller>(*this);
  settings_ = std::make_unique<SettingsInterpreter>(*this);
  lifecycle_ = std::make_unique<Lifecycle>(*this);
  menuBuilder_ = std::make_unique<MenuBuilder>(*this);
  statusItem_ = std::make_unique<StatusItem>(*this);
  contextMenu_ = std::make_unique<ContextMenu>(*this);
  userDefaults_ = std::make_unique<UserDefaults>(UserDefaults::pathForBundleIdentifier(bundle_.bundleIdentifier), log_);
  // Needs userDefaults_ to exist already, as it is dereferenced here.
  dictionaryStore_ = std::make_unique<DictionaryStore>(*userDefaults_, log_);
  shellRunner_ = std::make_unique<ShellRunner>(*this);
  folderWatch_ = std::make_unique<FolderWatch>(*this);
  hotKeys_ = std::make_unique<HotKeys>(*this);
  broadcasts_ = std::make_unique<SystemBroadcasts>(*this);
}

// The components go in the reverse order of their making, the script last: finalizers that run
// while its Lua state closes may still send commands, which then answer nothing.
HollyhockAppDelegate::~HollyhockAppDelegate() {
  // Set before the members are destroyed, so a late command is turned away before it can reach a
  // component that is gone.
  tearingDown_ = true;
  setRegexAbandonLog(nullptr);
}

void HollyhockAppDelegate::doAppleScriptWithFunction(std::string_view handlerName, ScriptList argv) {
  scriptCaller_->doAppleScriptWithFunction(handlerName, std::move(argv));
}

void HollyhockAppDelegate::handleAppleScriptResult(const std::optional<Descriptor>& result) {
  settings_->handleAppleScriptResult(result);
}

std::optional<Descriptor> HollyhockAppDelegate::sendCommand(FourCharCode eventClass, FourCharCode eventId,
                                                            const std::optional<Descriptor>& parameter) {
  if (tearingDown_) return std::nullopt;
  const CommandRow* row = CommandRegistry::shared().find(eventClass, eventId);
  // An unknown command gives the same empty answer as one sent during teardown; the caller cannot
  // tell them apart.
  if (!row) return std::nullopt;
  return runCommand(*this, *row, parameter);
}

void HollyhockAppDelegate::noteDroppedArguments(FourCharCode eventClass, FourCharCode eventId, int given) {
  if (!diagnostics_.enabled()) return;
  const CommandRow* row = CommandRegistry::shared().find(eventClass, eventId);
  if (!row) return;
  // Doubled braces print as single ones. For a command named x given 3 arguments the advice reads:
  // write quillet.x{a, b, ...}, not quillet.x(a, b, ...). The count is part of the text, so the
  // same command with another count is reported anew.
  diagnostics_.report("command", fmt::format("quillet.{} takes one parameter, here {} were given: write "
                                             "quillet.{}{{a, b, ...}}, not quillet.{}(a, b, ...)",
                                             row->name, given, row->name, row->name));
}

// Gives the two codes in the order sendCommand takes them.
std::optional<std::pair<FourCharCode, FourCharCode>> HollyhockAppDelegate::findCommand(std::string_view name) {
  const CommandRow* row = CommandRegistry::shared().findByName(name);
  if (!row) return std::nullopt;
  return std::pair(row->eventClass, row->eventId);
}

}  // namespace quillet
