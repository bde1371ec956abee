/*
 * Puts the applet runtime together and then passes traffic between the script and its parts. The
 * constructor works in dependency order: the engine first, then the core components, each given
 * references to ones made before it, then the registries with the core's rows, and last the
 * features, which add their own rows through one FeatureServices. Afterwards handler calls go out
 * through the script caller, the records they return go to the settings interpreter, and commands
 * sent by the script are looked up by code in the registry. Destruction depends on the order of
 * the members in the class.
 */
#include "app/HollyhockAppDelegate.h"

#include <fmt/format.h>

#include "app/ControlChannel.h"
#include "core/AppRecords.h"
#include "core/CataloguedCalls.h"
#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/CoreSettings.h"
#include "core/HandlerCatalogue.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "library/Regex.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

namespace quillet {

// Each feature's install function, defined in its folder.
void installMenus(FeatureServices&);
void installDictionary(FeatureServices&);
void installTextCommands(FeatureServices&);
void installShell(FeatureServices&);
void installDesktopActions(FeatureServices&);
void installFolderWatch(FeatureServices&);
void installHotKeys(FeatureServices&);
void installBroadcasts(FeatureServices&);
void installServices(FeatureServices&);
void installNotifications(FeatureServices&);
void installDefinitions(FeatureServices&);
void installWebViews(FeatureServices&);
void installUIElements(FeatureServices&);

namespace {

// The features in the order they are installed: their settings rows are merged by place, but
// their commands and control operations are listed in this order, and their components are
// destroyed in the reverse one.
constexpr InstallFeature kFeatures[] = {
    installMenus,
    installDictionary,
    installTextCommands,
    installShell,
    installDesktopActions,
    installFolderWatch,
    installHotKeys,
    installBroadcasts,
    installServices,
    installNotifications,
    installDefinitions,
    installWebViews,
    installUIElements,
};

}  // namespace

// The bundle and the engine are owned here, while the platform and the log are held by reference
// and must outlive this object.
HollyhockAppDelegate::HollyhockAppDelegate(AppletBundle bundle, platform::Platform& platform, SystemLog& log,
                                           std::unique_ptr<ScriptEngine> engine)
    : bundle_(std::move(bundle)), platform_(platform), log_(log), engine_(std::move(engine)) {
  // Absent entries of the records built for the script hold the missing value.
  setSetObjectNullValue(ScriptValue::missing());
  setAddObjectOrNullObject(ScriptValue::missing());
  // The hook is set outside this object and captures the log by reference, so the destructor has
  // to clear it.
  setRegexAbandonLog([&log](std::string_view line) { log.write(line); });
  // The Lua engine receives this object as its host while commands_ is still null, so no command
  // may be sent until the registry is made below.
  if (!engine_) engine_ = makeLuaEngine(*this, bundle_.name);
  const std::string userDefaultsPath = UserDefaults::pathForBundleIdentifier(bundle_.bundleIdentifier);
  appRecords_ = std::make_unique<AppRecords>(*platform_.workspace, *platform_.screens, *platform_.input, bundle_);
  settings_ = std::make_unique<SettingsInterpreter>(diagnostics_);
  handlerCatalogue_ = std::make_unique<HandlerCatalogue>();
  // The catalogue is passed while still empty; the core's entries follow at once, and a feature
  // can reach the same catalogue through its services.
  scriptCaller_ = std::make_unique<ScriptCaller>(bundle_, *engine_, *appRecords_, *settings_, log_, diagnostics_,
                                                 *handlerCatalogue_, userDefaultsPath);
  handlerCatalogue_->addEntries(lifecycleHandlers());
  handlerCatalogue_->addEntries(coreCommandHandlers());
  cataloguedCalls_ = std::make_unique<CataloguedCalls>(*scriptCaller_, *handlerCatalogue_, log_);
  HandlerCallService& calls = *cataloguedCalls_;
  lifecycle_ = std::make_unique<Lifecycle>(*scriptCaller_, calls);
  // The target is a member rather than a local because the settings rows are bound to it and use
  // it long after the constructor ends.
  coreSettings_ = std::make_unique<CoreSettingsTarget>(CoreSettingsTarget{*lifecycle_, *scriptCaller_, *settings_});
  settings_->addRows(coreSettingsRows(), *coreSettings_);
  commands_ = std::make_unique<CommandRegistry>();
  coreCommands_ = std::make_unique<CoreCommandTarget>(
      CoreCommandTarget{calls, *settings_, *appRecords_, *platform_.workspace, log_});
  commands_->addFamily(coreCommands(), *coreCommands_);
  controlOps_ = std::make_unique<ControlRegistry>();
  controlOps_->addOps(coreControlOps(), *this);
  controlOps_->addStateContributors(coreStateContributors(), *this);

  // Made ahead of the features, which all receive it, and so destroyed after their components.
  auto& userDefaults = features_.make<UserDefaults>(userDefaultsPath, log_);
  // This bundle of references is a local that ends with the constructor: an install function must
  // hand its component the individual services, not the bundle itself.
  FeatureServices services{calls,        *handlerCatalogue_, log_,       diagnostics_, *appRecords_, *lifecycle_, bundle_,
                           platform_,    *settings_,         *commands_, *controlOps_, features_,    userDefaults, offered_};
  for (auto install : kFeatures) install(services);
}

// The components go in the reverse order of their making, the script last: finalizers that run
// while its Lua state closes may still send commands, which then answer nothing.
HollyhockAppDelegate::~HollyhockAppDelegate() {
  // Set before any member is destroyed. commands_ is declared after engine_ and so goes before it;
  // a finalizer's command during the engine's closing would otherwise reach a registry that no
  // longer exists.
  tearingDown_ = true;
  setRegexAbandonLog(nullptr);
}

void HollyhockAppDelegate::callScriptHandler(std::string_view handlerName, ScriptList argv) {
  scriptCaller_->callScriptHandler(handlerName, std::move(argv));
}

void HollyhockAppDelegate::applyHandlerResult(const std::optional<Descriptor>& result) {
  settings_->applyHandlerResult(result);
}

// An unknown code pair answers nothing, just as a command without a reply does, so the caller
// cannot tell the two apart. The teardown test must stay ahead of the lookup.
std::optional<Descriptor> HollyhockAppDelegate::sendCommand(FourCharCode eventClass, FourCharCode eventId,
                                                            const std::optional<Descriptor>& parameter) {
  if (tearingDown_) return std::nullopt;
  const CommandRow* row = commands_->find(eventClass, eventId);
  if (!row) return std::nullopt;
  return serveCommand(*row, parameter, &diagnostics_);
}

// Turns a script's name for a command into the code pair that sendCommand looks up.
std::optional<std::pair<FourCharCode, FourCharCode>> HollyhockAppDelegate::findCommand(std::string_view name) {
  const CommandRow* row = commands_->findByName(name);
  if (!row) return std::nullopt;
  return std::pair(row->eventClass, row->eventId);
}

// With diagnostics off this returns before the lookup. The advice uses the row's name, since the
// engine passes only the codes.
void HollyhockAppDelegate::noteDroppedArguments(FourCharCode eventClass, FourCharCode eventId, int given) {
  if (!diagnostics_.enabled()) return;
  const CommandRow* row = commands_->find(eventClass, eventId);
  if (!row) return;
  diagnostics_.report("command", severalParametersAdvice(row->name, given));
}

}  // namespace quillet
