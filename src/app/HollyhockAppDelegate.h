#pragma once
// The one owner of the runtime's state, and where it is put together: it makes the applet core
// (script caller, settings, lifecycle, application records, core commands) and installs each
// feature, which makes its component from the narrow services it uses (handler calls, the log,
// platform interfaces) and adds its own settings rows, commands and control operations.
// Components never see the hub. Its making lives beside the program
// (app/HollyhockAppDelegate.cpp), the one place that lists every feature.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/AppletBundle.h"
#include "core/Diagnostics.h"
#include "core/Feature.h"
#include "core/engine/ScriptEngine.h"
#include "library/ScriptValue.h"
#include "library/SystemLog.h"

namespace quillet {

namespace platform {
struct Platform;
}

class AppRecords;
class CataloguedCalls;
class HandlerCatalogue;
class ScriptCaller;
class SettingsInterpreter;
class Lifecycle;
class CommandRegistry;
class ControlRegistry;
struct CoreCommandTarget;
struct CoreSettingsTarget;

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
  // Every control operation and part of the `state` answer, bound to its component; a backend
  // adds its own here too.
  ControlRegistry& controlOps() { return *controlOps_; }

  // The applet core.
  AppRecords& appRecords() { return *appRecords_; }
  ScriptCaller& scriptCaller() { return *scriptCaller_; }
  SettingsInterpreter& settings() { return *settings_; }
  Lifecycle& lifecycle() { return *lifecycle_; }
  // Every handler the runtime raises, as the core and the features listed them.
  const HandlerCatalogue& handlerCatalogue() const { return *handlerCatalogue_; }
  // A feature's component by its type; throws std::logic_error when no feature made one.
  template <class Component>
  Component& component() {
    return features_.get<Component>();
  }

  // Forwarded by name: every handler call and every settings record pass here.
  void callScriptHandler(std::string_view handlerName, ScriptList argv);
  void applyHandlerResult(const std::optional<Descriptor>& result);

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
  std::unique_ptr<ControlRegistry> controlOps_;

  std::unique_ptr<AppRecords> appRecords_;
  std::unique_ptr<SettingsInterpreter> settings_;
  std::unique_ptr<ScriptCaller> scriptCaller_;
  std::unique_ptr<HandlerCatalogue> handlerCatalogue_;
  std::unique_ptr<CataloguedCalls> cataloguedCalls_;
  std::unique_ptr<Lifecycle> lifecycle_;
  std::unique_ptr<CoreSettingsTarget> coreSettings_;
  std::unique_ptr<CoreCommandTarget> coreCommands_;
  OfferedServices offered_;
  FeatureComponents features_;
};

}  // namespace quillet
