#include "core/HollyhockAppDelegate.h"

#include <fmt/format.h>

#include "commands/CommandRegistry.h"
#include "commands/CommandSettings.h"
#include "commands/DictionaryStore.h"
#include "commands/ShellRunner.h"
#include "core/AppRecords.h"
#include "core/CoreSettings.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "events/EventSettings.h"
#include "events/FolderWatch.h"
#include "events/HotKeys.h"
#include "events/SystemBroadcasts.h"
#include "library/Regex.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/MenuSettings.h"
#include "menubar/StatusItem.h"
#include "notifications/NotificationCommands.h"
#include "notifications/Notifications.h"
#include "notifications/Sounds.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

namespace quillet {

HollyhockAppDelegate::HollyhockAppDelegate(AppletBundle bundle, platform::Platform& platform, SystemLog& log,
                                           std::unique_ptr<ScriptEngine> engine)
    : bundle_(std::move(bundle)), platform_(platform), log_(log), engine_(std::move(engine)) {
  // Absent entries of the records built for the script hold the missing value.
  setSetObjectNullValue(ScriptValue::missing());
  setAddObjectOrNullObject(ScriptValue::missing());
  setRegexAbandonLog([&log](std::string_view line) { log.write(line); });
  if (!engine_) engine_ = makeLuaEngine(*this, bundle_.name);
  const std::string userDefaultsPath = UserDefaults::pathForBundleIdentifier(bundle_.bundleIdentifier);
  appRecords_ = std::make_unique<AppRecords>(*platform_.workspace, *platform_.screens, *platform_.input, bundle_);
  settings_ = std::make_unique<SettingsInterpreter>(diagnostics_);
  scriptCaller_ = std::make_unique<ScriptCaller>(bundle_, *engine_, *appRecords_, *settings_, log_, diagnostics_,
                                                 userDefaultsPath);
  lifecycle_ = std::make_unique<Lifecycle>(*scriptCaller_);
  coreSettings_ = std::make_unique<CoreSettingsTarget>(CoreSettingsTarget{*lifecycle_, *scriptCaller_, *settings_});
  settings_->addRows(coreSettingsRows(), *coreSettings_);
  HandlerCallService& calls = *scriptCaller_;
  commands_ = std::make_unique<CommandRegistry>();
  coreCommands_ = std::make_unique<CoreCommandTarget>(
      CoreCommandTarget{calls, *settings_, *appRecords_, *platform_.workspace, log_});
  commands_->addFamily(coreCommands(), *coreCommands_);

  // The features, each given what it uses.
  menuBuilder_ = std::make_unique<MenuBuilder>(calls, *appRecords_, *lifecycle_, bundle_);
  statusItem_ = std::make_unique<StatusItem>(calls, *appRecords_, platform_.statusBar.get(), platform_.screens.get());
  contextMenu_ = std::make_unique<ContextMenu>(*menuBuilder_, *appRecords_, platform_.menus.get(), *platform_.input);
  menuBuilder_->onMenuClosed = [contextMenu = contextMenu_.get()] { contextMenu->releaseContextMenuWindow(); };
  menuSettings_ = std::make_unique<MenuSettingsTarget>(MenuSettingsTarget{*menuBuilder_, *statusItem_, *contextMenu_, log_});
  settings_->addRows(menuSettingsRows(), *menuSettings_);

  userDefaults_ = std::make_unique<UserDefaults>(userDefaultsPath, log_);
  dictionaryStore_ = std::make_unique<DictionaryStore>(*userDefaults_, log_);
  settings_->addRows(dictionaryStoreSettingsRows(), *dictionaryStore_);
  commands_->addFamily(dictCommands(), *dictionaryStore_);
  commands_->addFamily(listCommands(), *dictionaryStore_);
  commands_->addFamily(textCommands());
  commands_->addFamily(regexCommands());
  commands_->addFamily(pathCommands());
  lifecycle_->addLaunchStep([store = dictionaryStore_.get()] { store->loadFromDefaults(); });
  // Without the save, the store's destructor drops the journal too: a clean quit with
  // "savedict" 0 leaves the user defaults as they were.
  lifecycle_->addQuitStep([store = dictionaryStore_.get()] {
    if (store->save_scriptVarDic) store->saveToDefaults();
  });

  shellRunner_ = std::make_unique<ShellRunner>(calls, log_);
  settings_->addRows(shellSettingsRows(), *shellRunner_);
  commands_->addFamily(shellCommands(), *shellRunner_);
  folderWatch_ = std::make_unique<FolderWatch>(calls, log_);
  settings_->addRows(folderWatchSettingsRows(), *folderWatch_);
  hotKeys_ = std::make_unique<HotKeys>(calls, *platform_.hotKeys, diagnostics_);
  settings_->addRows(hotKeySettingsRows(), *hotKeys_);
  broadcasts_ = std::make_unique<SystemBroadcasts>(calls, *appRecords_, platform_.workspaceCenter.get(),
                                                   platform_.distributedCenter.get(), platform_.dynamicStore.get());
  settings_->addRows(broadcastSettingsRows(), *broadcasts_);
  notifications_ = std::make_unique<Notifications>(calls, *appRecords_, platform_.banners.get(), platform_.launcher.get(),
                                                   settings_->isPostFirstGrowl, bundle_.name);
  commands_->addFamily(notificationCommands(), *notifications_);
  sounds_ = std::make_unique<Sounds>(bundle_.resourcesPath(), log_);
  commands_->addFamily(soundCommands(), *sounds_);
}

// The components go in the reverse order of their making, the script last: finalizers that run
// while its Lua state closes may still send commands, which then answer nothing.
HollyhockAppDelegate::~HollyhockAppDelegate() {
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
  const CommandRow* row = commands_->find(eventClass, eventId);
  if (!row) return std::nullopt;
  return serveCommand(*row, parameter, &diagnostics_);
}

std::optional<std::pair<FourCharCode, FourCharCode>> HollyhockAppDelegate::findCommand(std::string_view name) {
  const CommandRow* row = commands_->findByName(name);
  if (!row) return std::nullopt;
  return std::pair(row->eventClass, row->eventId);
}

void HollyhockAppDelegate::noteDroppedArguments(FourCharCode eventClass, FourCharCode eventId, int given) {
  if (!diagnostics_.enabled()) return;
  const CommandRow* row = commands_->find(eventClass, eventId);
  if (!row) return;
  diagnostics_.report("command", fmt::format("quillet.{} takes one parameter, here {} were given: write "
                                             "quillet.{}{{a, b, ...}}, not quillet.{}(a, b, ...)",
                                             row->name, given, row->name, row->name));
}

}  // namespace quillet
