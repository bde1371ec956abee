#pragma once
// The dictionary store (scriptVarDic): named dictionaries of script values, addressed by a
// dictionary name and a key, kept in the user defaults entry "Dict". It is read at start-up and
// written at quit when save_scriptVarDic is true. So that a crash or a kill does not lose what
// changed since launch, every change to a dictionary that is not temporary also reaches a
// journal beside the user defaults, at most once a second; a clean quit folds the journal in
// and removes it, and the next launch replays a journal that a run which did not quit left
// behind, when that run would have saved at quit.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/DictionaryJournal.h"
#include "library/ScriptValue.h"
#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"
#include "platform/UserDefaults.h"

namespace quillet {

// A dictionary that is never saved: a name that begins with "tmp" or "temp" in any letter case,
// followed by "-", "_", " " or the end of the name.
bool isTemporaryDictionaryName(std::string_view name);

class DictionaryStore {
public:
  using Dictionary = std::map<std::string, ScriptValue, std::less<>>;

  // The journal lives beside the defaults file, with the extension ".journal".
  DictionaryStore(UserDefaults& defaults, SystemLog& log);
  ~DictionaryStore();
  DictionaryStore(const DictionaryStore&) = delete;
  DictionaryStore& operator=(const DictionaryStore&) = delete;

  // Whether the store is written at quit ("savedict").
  bool save_scriptVarDic = true;

  // At start-up: fills the store from the user defaults, then replays what a run that did not
  // quit left in the journal and writes the result back at once.
  void loadFromDefaults();
  // At quit: drops the temporary dictionaries, writes the store to the user defaults and
  // removes the journal.
  void saveToDefaults();

  // The named dictionary, created empty when absent, also for commands that only read.
  const Dictionary& dictionary(const std::string& name);
  void removeAllDictionaries();
  void setValue(const std::string& name, const std::string& key, ScriptValue value);
  void removeValue(const std::string& name, const std::string& key);
  void removeAllValues(const std::string& name);
  // The value under key for an operation that changes it in place (nothing when absent; the
  // dictionary is created). Call valueChanged once it has changed.
  ScriptValue* findValue(const std::string& name, const std::string& key);
  void valueChanged(const std::string& name, const std::string& key);

  // A number stored by a number operation, with its exact decimal form beside the value the
  // script sees, so that the next operation on the key goes on from the decimal. Any other change
  // of the key drops the decimal; the user defaults and the journal keep only the value.
  void setNumber(const std::string& name, const std::string& key, ScriptValue value, std::string decimal);
  std::optional<std::string> storedDecimal(const std::string& name, const std::string& key);

  // Writes what is pending to the journal now instead of within the second.
  void flushJournal();

private:
  struct Named {
    Dictionary values;
    std::map<std::string, std::string, std::less<>> decimals;  // key -> exact decimal (setNumber)
    bool temporary = false;
  };
  Named& named(const std::string& name);
  // The store without its temporary dictionaries, as the "Dict" entry holds it.
  ScriptValue savedForm() const;
  bool writeToDefaults();
  void replay(const std::vector<ScriptValue>& batches);

  // The journal's view of a change: noted now, written by the next flush.
  enum class Structural { RemoveAll, Create, Clear };
  void noteStructural(Structural change, const std::string& name);
  void noteKey(const Named& dictionary, const std::string& name, const std::string& key);
  void scheduleFlush();
  void logJournalHeldElsewhere();
  ScriptValue pendingBatch();
  ScriptValue snapshotBatch() const;

  UserDefaults& defaults_;
  SystemLog& log_;
  std::map<std::string, Named, std::less<>> dictionaries_;

  DictionaryJournal journal_;
  bool journaling_ = false;
  std::vector<std::pair<Structural, std::string>> pendingStructural_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> pendingKeys_;
  std::optional<bool> journaledSaveFlag_;  // the flag in the last batch written
  uint64_t snapshotSize_ = 0;
  double lastFlush_ = 0;
  bool writeFailureLogged_ = false;
  Timer flushTimer_;
};

}  // namespace quillet
