/*
 * Turns an event or handler name into a call in the main script and settles what surrounds that
 * call. The gate decides whether an event is raised; the call path then builds the arguments,
 * reloads a changed file, runs the handler, sorts out its error and applies its result as
 * settings. While the call depth is above zero the script is not dropped for a changed file and no
 * journal timer is scheduled. Property values pass from the running script to the journal, to the
 * next version after a reload, and to the file when the script is stored.
 */
#include "core/ScriptCaller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/AppRecords.h"
#include "core/AppletBundle.h"
#include "core/Diagnostics.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "library/Package.h"
#include "library/SystemLog.h"
#include "library/Text.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {

ScriptCaller::ScriptCaller(const AppletBundle& bundle, ScriptEngine& engine, AppRecords& appRecords,
                           SettingsInterpreter& settings, SystemLog& log, Diagnostics& diagnostics,
                           const HandlerCatalogue& handlers, std::string userDefaultsPath)
    : engine_(engine),
      appRecords_(appRecords),
      settings_(settings),
      log_(log),
      diagnostics_(diagnostics),
      handlers_(handlers),
      userDefaultsPath_(std::move(userDefaultsPath)),
      initScriptPath_(bundle.initScriptPath()),
      mainScriptPath_(bundle.mainScriptPath()) {
  // The kill tests shorten the interval.
  if (const char* interval = std::getenv("QUILLET_PROPERTY_JOURNAL_INTERVAL"))
    if (double seconds = std::strtod(interval, nullptr); seconds >= 0 && seconds <= 60) propertyJournalInterval = seconds;
  // The journal's timer cannot fire while a command blocks the loop: what the script set before
  // the command is journaled now, so that a kill meanwhile loses none of it.
  scriptInterrupt::setBeforeBlocking([this] { flushPropertyJournal(); });
}
// The hook set by the constructor captures this object, so it must be emptied before the object
// goes.
ScriptCaller::~ScriptCaller() { scriptInterrupt::setBeforeBlocking({}); }

std::string ScriptCaller::sanitizedHandlerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Per character, not per byte: a multi-byte character becomes one "_".
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Compared by byte ranges, so the result does not depend on the locale. For "do-é1" the hyphen
    // gives "_", the first byte of é gives "_" and its second byte (0xA9, a continuation byte)
    // gives nothing: "do__1".
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept)
      out += char(c);
    else if (c == '_' || c < 0x80 || (c & 0xC0) != 0x80)
      out += '_';
  }
  return out;
}

void ScriptCaller::releaseMainScriptIfChanged() {
  // Never drop the script while one of its handlers is running (a command sent from inside it).
  if (callDepth_ > 0) return;
  auto stamp = fileStamp(mainScriptPath_);
  // Without a stamp, as when the file cannot be found, the loaded script stays in use and the last
  // known stamp is kept.
  if (!stamp) return;
  const bool changed = !mainScriptDate_ || *mainScriptDate_ != *stamp;
  mainScriptDate_ = stamp;
  if (changed && mainScript_) {
    // The running values carry over into the new version (an edit is not a restart), and stay in
    // the journal until it has loaded: a version that does not load loses none of them.
    flushPropertyJournal();
    // The values must be taken before the reset, which destroys the state they live in. They wait
    // in this member until a version loads, however many attempts that takes.
    carriedProperties_ = mainScript_->storedProperties().values;
    mainScript_.reset();
  }
}

void ScriptCaller::loadMainScript() {
  LoadFailure failure;
  {
    scriptInterrupt::CallScope scope(handlerTimeLimitSec);
    mainScript_ = engine_.load(mainScriptPath_, &failure);
    // Read while the scope still exists, since the scope holds what stopped the load. Only a stop
    // by a quit bars further attempts; a load stopped by the time limit is tried again on the next
    // call.
    loadStoppedByQuit_ = !mainScript_ && scope.stoppedBy() == scriptInterrupt::Stop::Quit;
  }
  if (mainScript_) {
    // Forgotten on success, so that a later failure is logged even if the file has the same stamp
    // as the one that failed before.
    failedLoadStamp_.reset();
    if (loadedBefore_) {
      log_.write(fmt::format("Script {} changed and was loaded again", mainScriptPath_));
      diagnostics_.forgetSaid();
    }
    // The order matters: starting the journal reads loadedBefore_ to decide on recovery, so the
    // flag is set last, and the carried values are flushed into a journal that must already be
    // started for the new version.
    startPropertyJournal();
    carryPropertiesOver();
    loadedBefore_ = true;
    return;
  }
  // Logged once per version of the file; the load is tried again on every call.
  auto stamp = fileStamp(mainScriptPath_);
  if (stamp && stamp != failedLoadStamp_) {
    failedLoadStamp_ = stamp;
    log_.write(fmt::format("Script {} could not be loaded: {}", mainScriptPath_, failure.message));
  }
}

void ScriptCaller::callScriptHandler(std::string_view handlerName, ScriptList argv) {
  if (handlerName.size() > kMaxHandlerNameLength) {
    log_.write(fmt::format("A handler name of {} bytes was refused: names are at most {} bytes",
                                 handlerName.size(), kMaxHandlerNameLength));
    return;
  }
  // Built before the observers' records are added to argv below, so the script's own arguments do
  // not include those additions.
  const CallArguments arguments = callArguments(argv);
  const std::string name = sanitizedHandlerName(handlerName);
  // Two forms of the name: the engine and the observers get the lower-case one ("doInit" becomes
  // "doinit"), while log lines keep the case the caller used.
  const std::string engineName = lowercased(name);
  if (mainScriptCheckDue_.take()) releaseMainScriptIfChanged();
  // A load that a quit stopped is not tried again: the applet is on its way out.
  if (!mainScript_ && !loadStoppedByQuit_) loadMainScript();
  if (onCall) {
    argv.push_back(descriptorToValue(arguments.activeRecord).value_or(ScriptValue(ScriptRecord{})));
    argv.emplace_back(appRecords_.currentAppInfoDic());
    onCall(engineName, argv);
  }
  // With no script loaded the handler is not called, but the observers are still told of the call
  // and its return.
  HandlerOutcome outcome = mainScript_ ? callMainScript(name, engineName, arguments) : HandlerOutcome{};
  // May clear the error, so it comes before onReturn: observers do not see an error for a gated
  // event whose handler is merely missing.
  if (outcome.error) settleError(name, outcome.error);
  if (onReturn) {
    std::optional<ScriptValue> result = outcome.result ? descriptorToValue(*outcome.result) : std::nullopt;
    onReturn(engineName, result, outcome.error);
  }
  // Applied last, once the observers have the result and this call no longer counts in the call
  // depth.
  settings_.applyHandlerResult(outcome.result);
}

ScriptCaller::CallArguments ScriptCaller::callArguments(const ScriptList& argv) {
  const std::optional<platform::RunningApplication> active = appRecords_.activeApplication();
  return {appRecords_.runAppDescriptor(active ? &*active : nullptr), appRecords_.currentAppInfoDescriptor(),
          argumentListDescriptor(argv)};
}

// Puts the handler's own arguments first, then the active application's record, then the applet's:
// two own arguments give four pointers. They point into this object, which must outlive the call.
// Without an engine form of the own arguments the handler gets none at all, not even the records,
// so that no record slips into the place of an argument.
std::vector<const Descriptor*> ScriptCaller::CallArguments::forEngine() const {
  std::vector<const Descriptor*> engineArguments;
  if (!own) return engineArguments;
  engineArguments.reserve(own->items()->size() + 2);
  for (const auto& item : *own->items()) engineArguments.push_back(&item);
  engineArguments.push_back(&activeRecord);
  engineArguments.push_back(currentRecord.get());
  return engineArguments;
}

HandlerOutcome ScriptCaller::callMainScript(const std::string& name, const std::string& engineName,
                                            const CallArguments& arguments) {
  ++callDepth_;
  scriptInterrupt::CallScope scope(handlerTimeLimitSec);
  mainScript_->keepArgument(arguments.currentRecord);
  HandlerOutcome outcome = mainScript_->callHandler(engineName, arguments.forEngine());
  // At most one line is logged here. An error other than the time limit is left to settleError;
  // neither error nor result means that the handler ran but its value has no form to pass on.
  if (scope.stoppedBy() == scriptInterrupt::Stop::TimeLimit)
    log_.write(fmt::format("Handler '{}' was stopped: it ran past the time limit of {} s", name,
                                 handlerTimeLimitSec));
  else if (!outcome.error && !outcome.result)
    log_.write(fmt::format("Handler '{}' returned a value that cannot be passed on (too large, too deeply "
                                 "nested or without a text form); nothing of it is applied",
                                 name));
  --callDepth_;
  // Nested calls leave this to the outermost one, so the properties are journaled once the whole
  // chain of calls has ended.
  if (callDepth_ == 0) schedulePropertyJournal();
  return outcome;
}

void ScriptCaller::settleError(const std::string& name, std::optional<ScriptError>& error) {
  if (applyMissingHandlerRule(name, *error)) {
    error.reset();
    return;
  }
  if (mainScript_ && diagnostics_.enabled()) reportMissingHandler(name, *error);
  if (isLogScriptError != 0) logScriptError(name, *error);
}

// Ties an error to an event that the gate counted under "*". Any error of such an event uses up
// one count, but only a missing handler turns the event off and returns true. A handler whose name
// holds no counted event, such as one called directly, returns false and its error goes on to be
// logged.
bool ScriptCaller::applyMissingHandlerRule(const std::string& name, const ScriptError& error) {
  // The longest event name found in the handler name, so that "doubleclickmenubaritem" wins
  // over "clickmenubaritem" inside dodoubleclickmenubaritem.
  const std::string lowerName = lowercased(name);
  auto found = currentEventNameDic.end();
  for (auto it = currentEventNameDic.begin(); it != currentEventNameDic.end(); ++it)
    if (lowerName.find(lowercased(it->first)) != std::string::npos &&
        (found == currentEventNameDic.end() || it->first.size() > found->first.size()))
      found = it;
  if (found == currentEventNameDic.end()) return false;

  const std::string event = found->first;
  const bool missing = error.number && error.message && *error.number == kHandlerNotFoundNumber &&
                       containsIgnoringCase(*error.message, kHandlerNotFoundMessage);
  // From now on isDoEvent refuses this event, so the script is not asked for the handler again.
  if (missing) disableEventDic[event] = event;
  // A count of 3 falls to 2; a count of 1 gives 0, which takes the entry out, so the table holds
  // no count below 1.
  if (found->second - 1 < 1)
    currentEventNameDic.erase(found);
  else
    --found->second;
  return missing;
}

void ScriptCaller::reportMissingHandler(const std::string& name, const ScriptError& error) {
  if (error.number != kHandlerNotFoundNumber || !error.message || !containsIgnoringCase(*error.message, kHandlerNotFoundMessage))
    return;
  const auto near = handlers_.nearestName(name);
  diagnostics_.report(
      "missing-handler", near ? fmt::format("the script has no handler {} for an event it asked for (did you mean {}?)", name, *near)
                              : fmt::format("the script has no handler {} for an event it asked for", name));
}

void ScriptCaller::logScriptError(const std::string& name, const ScriptError& error) {
  // "main.scpt:7: attempt to index a nil value": the place goes beside the handler's name.
  std::string message = error.message.value_or("no message");
  std::string place;
  // The text before the first ": " is taken as a place only if it ends in a colon and digits and
  // has no space or line break. The example above gives the place " (main.scpt:7)" and leaves
  // "attempt to index a nil value"; "bad value: 3" has no such place and stays whole.
  if (const size_t colon = message.find(": "); colon != std::string::npos) {
    const std::string_view head(message.data(), colon);
    const size_t lineColon = head.rfind(':');
    if (lineColon != std::string_view::npos && lineColon + 1 < head.size() &&
        head.substr(lineColon + 1).find_first_not_of("0123456789") == std::string_view::npos &&
        head.find_first_of(" \n") == std::string_view::npos) {
      // The head is a view into the message, so it is copied into the place before the erase
      // shifts the text under it.
      place = fmt::format(" ({})", head);
      message.erase(0, colon + 2);
    }
  }
  const std::string number = error.number ? std::to_string(*error.number) : "without a number";
  std::string line = fmt::format("Script error {} in {}{}: {}", number, name, place, message);
  if (error.traceback) line += "\n" + *error.traceback;
  log_.write(line);
}

ChunkOutcome ScriptCaller::runConsoleChunk(std::string_view source, const std::function<void(std::string_view)>& output) {
  if (mainScriptCheckDue_.take()) releaseMainScriptIfChanged();
  if (!mainScript_ && !loadStoppedByQuit_) loadMainScript();
  ChunkOutcome outcome;
  if (!mainScript_) {
    outcome.error = ScriptError{kGenericScriptErrorNumber, "the applet's script is not loaded (its log tells why)",
                                std::nullopt, std::nullopt};
    return outcome;
  }
  // Counted like a handler call, so that a command sent from inside the chunk cannot drop the
  // script it runs in.
  ++callDepth_;
  {
    scriptInterrupt::CallScope scope(handlerTimeLimitSec);
    outcome = mainScript_->runChunk(source, output);
  }
  --callDepth_;
  if (callDepth_ == 0) schedulePropertyJournal();
  return outcome;
}

// Not a plain question: under "*" each yes also raises the event's count, which
// applyMissingHandlerRule later reads. Ask only when the handler is then called. An event in the
// disabled table is refused even when it is enabled by name or by "*".
bool ScriptCaller::isDoEvent(std::string_view eventName) {
  const bool all = eventDic.contains(kAllEventTypeName);
  if (!eventDic.contains(eventName) && !all) return false;
  if (disableEventDic.contains(eventName)) return false;
  // An event enabled by its own name is not counted, so a missing handler for it is normally
  // treated as an error and does not turn it off.
  if (!all) return true;
  auto it = currentEventNameDic.find(eventName);
  if (it == currentEventNameDic.end())
    currentEventNameDic.emplace(std::string(eventName), 1);
  else if (it->second < INT32_MAX)
    ++it->second;
  return true;
}

// Tells whether the gate let the event through, not whether the handler exists or succeeded. The
// event "quit" calls the handler "doquit".
bool ScriptCaller::callEventHandler(std::string_view eventName, ScriptList argv) {
  if (!isDoEvent(eventName)) return false;
  callScriptHandler("do" + std::string(eventName), std::move(argv));
  return true;
}

void ScriptCaller::callHandlerOfList(const ScriptList& nameAndArguments) {
  // Anything but a text followed by one more item is ignored without a log line; a second item
  // that is not a list means a call without arguments.
  if (nameAndArguments.size() != 2 || !nameAndArguments[0].isText()) return;
  ScriptList argv = nameAndArguments[1].isList() ? nameAndArguments[1].list() : ScriptList{};
  callScriptHandler(nameAndArguments[0].text(), std::move(argv));
}

void ScriptCaller::runInitScript() {
  if (runServiceCount_ != 0) return;
  callHandlerInScriptFile(initScriptPath_, "doinit");
}

// Works on a script of its own, loaded for this one call and released at the end, apart from the
// main script, its journal and the call depth. The script is saved back to its file after the
// call, so property changes made by the handler last. A file that does not load gives nothing.
std::optional<Descriptor> ScriptCaller::callHandlerInScriptFile(const std::string& path,
                                                                    std::string_view functionName) {
  scriptInterrupt::CallScope scope(handlerTimeLimitSec);
  auto script = engine_.load(path, nullptr);
  if (!script) return std::nullopt;
  HandlerOutcome outcome = script->callHandler(lowercased(functionName), std::nullopt);
  logStore(path, script->saveToFile(path));
  return outcome.result;
}

bool ScriptCaller::storeMainScript() {
  if (!mainScript_) return false;
  // A pending append is pointless now: the values go to the file itself, or the failure branch
  // flushes them at once.
  propertyJournalTimer_.stop();
  const StoreOutcome outcome = mainScript_->saveToFile(mainScriptPath_);
  logStore(mainScriptPath_, outcome);
  if (!outcome.stored) {
    flushPropertyJournal();  // the next launch recovers from it
    return false;
  }
  // Our own write is not a change of the script.
  if (outcome.written && callDepth_ == 0) mainScriptDate_ = fileStamp(mainScriptPath_);
  // Only after the store has succeeded, since until then the journal may hold the only lasting
  // copy of the latest values.
  if (propertyJournal_) propertyJournal_->remove();
  return true;
}

void ScriptCaller::logStore(const std::string& path, const StoreOutcome& outcome) {
  logRefusals(outcome.refused);
  if (!outcome.stored) log_.write(fmt::format("Script {} could not be stored: {}", path, outcome.failure));
}

void ScriptCaller::logRefusals(const std::vector<std::pair<std::string, std::string>>& refused) {
  for (const auto& entry : refused)
    if (loggedRefusals_.insert(entry).second)
      log_.write(fmt::format("Property {} is not stored: {}", entry.first, entry.second));
}

void ScriptCaller::startPropertyJournal() {
  if (!propertyJournal_)
    propertyJournal_ = std::make_unique<PropertyJournal>(PropertyJournal::pathForDefaults(userDefaultsPath_),
                                                         log_);
  // The digest of the properties as loaded from the file ties the journal to that state of the
  // file; recovery and the new start both use it.
  const std::string base = PropertyJournal::digestOf(mainScript_->loadedPropertiesBlock());
  bool recovered = false;
  // Only the first load of a run recovers from the journal. Later versions get their values from
  // memory, through carryPropertiesOver.
  if (!loadedBefore_) {
    auto values = propertyJournal_->recover(base);
    recovered = !values.empty();
    if (recovered) mainScript_->restoreProperties(values);
  }
  // Read after the recovery, so that the journal starts from the recovered values and not from
  // those in the file.
  StoredProperties current = mainScript_->storedProperties();
  logRefusals(current.refused);
  propertyJournal_->start(base, std::move(current.values), recovered);
}

void ScriptCaller::carryPropertiesOver() {
  if (carriedProperties_.empty()) return;
  // Properties the new version no longer has stay gone; one the running script had removed keeps
  // the new version's value.
  const StoredProperties loaded = mainScript_->storedProperties();
  std::map<std::string, std::string> carried;
  // The exchange empties the member, so the values are laid over one version only. If the old
  // script had a=1, b=null and c=5 and the new one has a=0 and b=2, only a=1 is carried: b was
  // removed and c no longer exists.
  for (auto& [name, value] : std::exchange(carriedProperties_, {}))
    if (loaded.values.contains(name) && value != "null") carried.emplace(name, std::move(value));
  mainScript_->restoreProperties(carried);
  // The journal was started with the new version's own values, so the carried ones are written at
  // once rather than at the next timer.
  flushPropertyJournal();
}

void ScriptCaller::schedulePropertyJournal() {
  if (!mainScript_ || !propertyJournal_ || propertyJournalTimer_.active()) return;
  // Keeps appends at least one interval apart. With an interval of 1 s and the last flush at 10.0,
  // a call ending at 10.3 waits 0.7 s, and one ending at 12.0 waits 0. A timer already pending is
  // left alone, as its flush reads the values current when it fires.
  const double wait = std::max(0.0, lastJournalFlush_ + propertyJournalInterval - monotonicSeconds());
  propertyJournalTimer_.start(wait, false, [this] { flushPropertyJournal(); });
}

void ScriptCaller::flushPropertyJournal() {
  // This flush does the work of a pending timer. The time is noted even when there is nothing to
  // record, so the next wait counts from here.
  propertyJournalTimer_.stop();
  lastJournalFlush_ = monotonicSeconds();
  if (!mainScript_ || !propertyJournal_) return;
  StoredProperties current = mainScript_->storedProperties();
  logRefusals(current.refused);
  propertyJournal_->record(current.values);
}

// Keeps the order of the paths but drops items that are not text or do not exist, so the result
// can be shorter than the input. A folder "/tmp/a" becomes "/tmp/a/"; a package, though also a
// directory, is passed on like a file, without the slash.
ScriptList ScriptCaller::correctPath(const ScriptList& paths) {
  namespace fs = std::filesystem;
  ScriptList out;
  for (const auto& item : paths) {
    if (!item.isText()) continue;
    // With an error code the file checks do not throw on a file system error; a path that cannot
    // be examined counts as not existing.
    std::error_code ec;
    const std::string& path = item.text();
    if (!fs::exists(path, ec)) continue;
    if (fs::is_directory(path, ec) && !isPackage(path) && !path.ends_with('/'))
      out.emplace_back(path + "/");
    else
      out.emplace_back(path);
  }
  return out;
}

}  // namespace quillet
