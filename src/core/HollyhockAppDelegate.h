#pragma once
// The one owner of the runtime's state, and where it is put together: it makes one component per
// feature, hands each the narrow services it uses (handler calls, the log, platform interfaces)
// and adds the feature's settings rows. Components never see the hub. Its making lives beside the
// program (app/HollyhockAppDelegate.cpp), the one place that knows every feature.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/AppletBundle.h"
#include "core/Diagnostics.h"
#include "core/ScriptValue.h"
#include "core/SystemLog.h"
#include "core/engine/ScriptEngine.h"

namespace quillet {

namespace platform {
struct Platform;
}

class AppRecords;
class ScriptCaller;
class SettingsInterpreter;
class Lifecycle;
class MenuBuilder;
class StatusItem;
class ContextMenu;
class UserDefaults;
class DictionaryStore;
class ShellRunner;
class FolderWatch;
class HotKeys;
class SystemBroadcasts;
class Notifications;
class Sounds;
class CommandRegistry;
struct CoreCommandTarget;
struct CoreSettingsTarget;
struct MenuSettingsTarget;

class HollyhockAppDelegate final : public ScriptHost {
public:
  // engine: nothing for the Lua engine.
  HollyhockAppDelegate(AppletBundle bundle, platform::Platform& platform, SystemLog& log,
                       std::unique_ptr<ScriptEngine> engine = nullptr);
  ~HollyhockAppDelegate() override;
  HollyhockAppDelegate(const HollyhockAppDelegate&) = delete;
  HollyhockAppDelegate& operator=(const HollyhockAppDelegate&) = delete;

  const AppletBundle& bundle() const { return bundle_; }
  platform::Platform& platform() { return platform_; }
  SystemLog& log() { return log_; }
  Diagnostics& diagnostics() { return diagnostics_; }
  ScriptEngine& engine() { return *engine_; }

  // Every command family, bound to its component.
  const CommandRegistry& commands() const { return *commands_; }

  // Components, one per feature.
  AppRecords& appRecords() { return *appRecords_; }
  ScriptCaller& scriptCaller() { return *scriptCaller_; }
  SettingsInterpreter& settings() { return *settings_; }
  Lifecycle& lifecycle() { return *lifecycle_; }
  MenuBuilder& menuBuilder() { return *menuBuilder_; }
  StatusItem& statusItem() { return *statusItem_; }
  ContextMenu& contextMenu() { return *contextMenu_; }
  UserDefaults& userDefaults() { return *userDefaults_; }
  DictionaryStore& dictionaryStore() { return *dictionaryStore_; }
  ShellRunner& shellRunner() { return *shellRunner_; }
  FolderWatch& folderWatch() { return *folderWatch_; }
  HotKeys& hotKeys() { return *hotKeys_; }
  SystemBroadcasts& broadcasts() { return *broadcasts_; }
  Notifications& notifications() { return *notifications_; }
  Sounds& sounds() { return *sounds_; }

  // Forwarded by name: every handler call and every settings record pass here.
  void doAppleScriptWithFunction(std::string_view handlerName, ScriptList argv);
  void handleAppleScriptResult(const std::optional<Descriptor>& result);

  // ScriptHost: commands sent by the script.
  std::optional<Descriptor> sendCommand(FourCharCode eventClass, FourCharCode eventId,
                                        const std::optional<Descriptor>& parameter) override;
  std::optional<std::pair<FourCharCode, FourCharCode>> findCommand(std::string_view name) override;
  void logEngineFailure(std::string_view message) override { log_.write(message); }
  void noteDroppedArguments(FourCharCode eventClass, FourCharCode eventId, int given) override;

private:
  AppletBundle bundle_;
  platform::Platform& platform_;
  SystemLog& log_;
  Diagnostics diagnostics_;
  std::unique_ptr<ScriptEngine> engine_;
  bool tearingDown_ = false;
  std::unique_ptr<CommandRegistry> commands_;

  std::unique_ptr<AppRecords> appRecords_;
  std::unique_ptr<SettingsInterpreter> settings_;
  std::unique_ptr<ScriptCaller> scriptCaller_;
  std::unique_ptr<Lifecycle> lifecycle_;
  std::unique_ptr<CoreSettingsTarget> coreSettings_;
  std::unique_ptr<CoreCommandTarget> coreCommands_;
  std::unique_ptr<MenuBuilder> menuBuilder_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<ContextMenu> contextMenu_;
  std::unique_ptr<MenuSettingsTarget> menuSettings_;
  std::unique_ptr<UserDefaults> userDefaults_;
  std::unique_ptr<DictionaryStore> dictionaryStore_;
  std::unique_ptr<ShellRunner> shellRunner_;
  std::unique_ptr<FolderWatch> folderWatch_;
  std::unique_ptr<HotKeys> hotKeys_;
  std::unique_ptr<SystemBroadcasts> broadcasts_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<Sounds> sounds_;
};

}  // namespace quillet
