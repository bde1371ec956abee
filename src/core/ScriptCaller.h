#pragma once
// The single path into the main script: names the handler, builds its arguments, keeps the
// script loaded (reloading it when its file changes), calls it, switches off events whose
// handler is missing, logs script errors and hands the result to the settings interpreter.
// In front of it sits the event gate.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/HandlerCallService.h"
#include "core/engine/PropertyJournal.h"
#include "core/engine/ScriptEngine.h"
#include "library/FileStamp.h"
#include "library/ScriptValue.h"
#include "library/loop/IterationFlag.h"
#include "library/loop/MainLoop.h"

namespace quillet {

class AppRecords;
class Diagnostics;
class HandlerCatalogue;
class SettingsInterpreter;
class SystemLog;
struct AppletBundle;

// The event name under which every event is enabled.
inline constexpr std::string_view kAllEventTypeName = "*";

// Longer handler names are refused with a log line.
inline constexpr size_t kMaxHandlerNameLength = 1024;

class ScriptCaller final : public HandlerCallService {
public:
  // userDefaultsPath: the applet's user defaults, beside which the property journal lives.
  ScriptCaller(const AppletBundle& bundle, ScriptEngine& engine, AppRecords& appRecords, SettingsInterpreter& settings,
               SystemLog& log, Diagnostics& diagnostics, const HandlerCatalogue& handlers, std::string userDefaultsPath);
  ~ScriptCaller() override;

  void callScriptHandler(std::string_view handlerName, ScriptList argv) override;
  bool isDoEvent(std::string_view eventName) override;
  bool callEventHandler(std::string_view eventName, ScriptList argv) override;
  // {handler name, argument list}: the form of calls scheduled for later or sent from a thread.
  void callHandlerOfList(const ScriptList& nameAndArguments);
  // Drops the loaded script when its file changed, so that the next call loads it again. Calls
  // look at the file once per main-loop iteration; the quit looks again before storing.
  void releaseMainScriptIfChanged();
  void runInitScript();
  std::optional<Descriptor> callHandlerInScriptFile(const std::string& path, std::string_view functionName);
  static ScriptList correctPath(const ScriptList& paths);
  // Every character outside [a-zA-Z0-9_] becomes "_".
  static std::string sanitizedHandlerName(std::string_view name);

  // Stores the main script back to its file when one is loaded; the property journal is then
  // removed, or, when the file cannot be written, brought up to date for the next launch.
  bool storeMainScript();
  // Appends the properties that changed since the last time to the property journal.
  void flushPropertyJournal();
  // Seconds between two appends to the property journal.
  double propertyJournalInterval = 1.0;

  const std::string& mainScriptPath() const { return mainScriptPath_; }
  bool isMainScriptLoaded() const { return mainScript_ != nullptr; }
  // Whether a handler of the main script is running (the main loop turns inside it while one of
  // its commands waits for a page).
  bool isInCall() const { return callDepth_ > 0; }

  // Event gate tables.
  std::map<std::string, std::string, std::less<>> eventDic{{std::string(kAllEventTypeName), "1"}};
  std::map<std::string, std::string, std::less<>> disableEventDic;
  std::map<std::string, int32_t, std::less<>> currentEventNameDic;
  int32_t isLogScriptError = 1;
  // Seconds a call into the script may run before it is stopped with an error; 0: no limit.
  double handlerTimeLimitSec = 0;

  // Service requests, opened files and URLs so far. Saturates instead of wrapping, so that the
  // start event and the init script stay off after any number of requests.
  uint8_t runServiceCount() const { return runServiceCount_; }
  void countServiceRequest() override {
    if (runServiceCount_ < UINT8_MAX) ++runServiceCount_;
  }
  // Runs a chunk typed at a console in the main script's state as a handler call runs: the
  // script loaded (again when its file changed), under the time limit, with its commands. Its
  // results are not a settings record, and its errors are the console's, not the log's.
  ChunkOutcome runConsoleChunk(std::string_view source, const std::function<void(std::string_view)>& output);
  bool isDisabledEvent(std::string_view eventName) override { return disableEventDic.contains(eventName); }

  // Observers of every handler call (the control channel).
  std::function<void(std::string_view handler, const ScriptList& args)> onCall;
  std::function<void(std::string_view handler, const std::optional<ScriptValue>& result,
                     const std::optional<ScriptError>& error)>
      onReturn;

private:
  // What a handler is called with: its own arguments and the records of the active application
  // and of the applet, in the engine's form, the records built straight into it.
  struct CallArguments {
    Descriptor activeRecord;
    std::shared_ptr<const Descriptor> currentRecord;
    std::optional<Descriptor> own;  // nothing when one of its own has no engine form: it gets none
    std::vector<const Descriptor*> forEngine() const;
  };
  CallArguments callArguments(const ScriptList& argv);
  // Calls the loaded main script within the time limit and logs what cannot be passed on.
  HandlerOutcome callMainScript(const std::string& name, const std::string& engineName, const CallArguments& arguments);
  // A handler missing for an event that the event gate let through turns the event off and is no
  // error; any other error is reported when it is a missing handler, and logged.
  void settleError(const std::string& name, std::optional<ScriptError>& error);
  void loadMainScript();
  void startPropertyJournal();
  // Lays the carried values over the properties the newly loaded version has.
  void carryPropertiesOver();
  void schedulePropertyJournal();
  void logStore(const std::string& path, const StoreOutcome& outcome);
  void logRefusals(const std::vector<std::pair<std::string, std::string>>& refused);
  bool applyMissingHandlerRule(const std::string& name, const ScriptError& error);
  void logScriptError(const std::string& name, const ScriptError& error);
  // A handler called directly (not through the event gate's "*") that the script lacks.
  void reportMissingHandler(const std::string& name, const ScriptError& error);

  ScriptEngine& engine_;
  AppRecords& appRecords_;
  SettingsInterpreter& settings_;
  SystemLog& log_;
  Diagnostics& diagnostics_;
  const HandlerCatalogue& handlers_;
  std::string userDefaultsPath_;
  std::string initScriptPath_;
  std::string mainScriptPath_;
  std::unique_ptr<Script> mainScript_;
  std::optional<FileStamp> mainScriptDate_;
  IterationFlag mainScriptCheckDue_;
  std::optional<FileStamp> failedLoadStamp_;  // the version whose load failure was logged
  int callDepth_ = 0;  // calls into the main script under way
  bool loadedBefore_ = false;  // a version of the main script was loaded in this run
  // The properties of the version last dropped for a changed file, for the next version to load.
  std::map<std::string, std::string> carriedProperties_;
  std::unique_ptr<PropertyJournal> propertyJournal_;
  Timer propertyJournalTimer_;
  double lastJournalFlush_ = 0;
  std::set<std::pair<std::string, std::string>> loggedRefusals_;
  uint8_t runServiceCount_ = 0;
  bool loadStoppedByQuit_ = false;
};

}  // namespace quillet
