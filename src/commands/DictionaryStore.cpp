/*
 * Holds the script's named dictionaries in memory and carries their changes to the user defaults
 * and a crash journal. loadFromDefaults reads the saved store, takes over the journal, replays
 * what an unfinished run left and turns journaling on; changes made before that are not noted.
 * After it, each change is noted as pending and a one-shot timer writes the pending ones as a
 * batch. saveToDefaults writes the whole store and then drops the journal. Temporary dictionaries
 * stay out of both.
 */
#include "commands/DictionaryStore.h"

#include <fmt/format.h>

#include <algorithm>

#include "library/Regex.h"

namespace quillet {
namespace {

constexpr std::string_view kDefaultsKey = "Dict";
// The journal is rewritten as one snapshot when it grows past this and past twice the last
// snapshot, so that it stays near the size of the store.
constexpr uint64_t kCompactionSize = 4u << 20;
// In seconds; changes that follow a flush more closely than this share the next batch.
constexpr double kFlushInterval = 1.0;

// "Applet.plist" gives "Applet.journal", beside the defaults file; 6 is the length of ".plist". A
// path without that ending just gets ".journal" added.
std::string journalPathFor(const std::string& defaultsPath) {
  std::string_view base = defaultsPath;
  if (base.ends_with(".plist")) base.remove_suffix(6);
  return std::string(base) + ".journal";
}

// Journal changes are records: {change, dictionary, key, value}; a batch is
// {savedict, changes}.
ScriptValue change(std::string_view kind, const std::string* name = nullptr, const std::string* key = nullptr,
                   const ScriptValue* value = nullptr) {
  // Null arguments leave their entry out; replay relies on that and tests for each entry before
  // using it.
  ScriptRecord r;
  r.emplace(std::string("change"), ScriptValue(kind));
  if (name) r.emplace(std::string("dictionary"), ScriptValue(*name));
  if (key) r.emplace(std::string("key"), ScriptValue(*key));
  if (value) r.emplace(std::string("value"), *value);
  return ScriptValue(std::move(r));
}

// The save flag travels with every batch, because loadFromDefaults decides by the last one whether
// to recover at all.
ScriptValue batch(bool saveFlag, ScriptList changes) {
  ScriptRecord r;
  r.emplace(std::string("savedict"), ScriptValue(saveFlag));
  r.emplace(std::string("changes"), ScriptValue(std::move(changes)));
  return ScriptValue(std::move(r));
}

std::optional<std::string> textEntry(const ScriptRecord& r, std::string_view key) {
  const ScriptValue* v = findKey(r, key);
  return v && v->isText() ? std::optional<std::string>(v->text()) : std::nullopt;
}

}  // namespace

bool isTemporaryDictionaryName(std::string_view name) {
  // Matches "temp", "TMP_x" and "temp 1", but not "template", since the word must end there or be
  // followed by a hyphen, underscore or space. It is compiled once, and a failed match counts as
  // not temporary.
  static std::optional<Regex> temporary = Regex::compile("^(?i)te?mp([-_ ]|$)");
  return temporary && temporary->isMatched(name).value_or(false);
}

DictionaryStore::DictionaryStore(UserDefaults& defaults, SystemLog& log)
    : defaults_(defaults), log_(log), journal_(journalPathFor(defaults.path())) {}

DictionaryStore::~DictionaryStore() {
  // Also the way out after a successful save, which turns journaling off.
  if (!journaling_) return;
  // Ending without the quit that saves: keep what a quit would have saved for the next launch.
  if (save_scriptVarDic)
    flushJournal();
  else
    journal_.remove();
}

// ---- The store ----

DictionaryStore::Named& DictionaryStore::named(const std::string& name) {
  // A change of "savedict" reaches the journal with the next command on the store.
  if (journaledSaveFlag_ && *journaledSaveFlag_ != save_scriptVarDic) scheduleFlush();
  // Looking up a name creates its dictionary, even for a read, so callers always get a valid
  // reference. Whether it is temporary is settled once, at creation.
  auto it = dictionaries_.find(name);
  if (it != dictionaries_.end()) return it->second;
  Named& created = dictionaries_[name];
  created.temporary = isTemporaryDictionaryName(name);
  if (!created.temporary) noteStructural(Structural::Create, name);
  return created;
}

const DictionaryStore::Dictionary& DictionaryStore::dictionary(const std::string& name) { return named(name).values; }

void DictionaryStore::removeAllDictionaries() {
  dictionaries_.clear();
  noteStructural(Structural::RemoveAll, {});
}

void DictionaryStore::setValue(const std::string& name, const std::string& key, ScriptValue value) {
  Named& d = named(name);
  d.values.insert_or_assign(key, std::move(value));
  // The decimal belongs to the replaced value; if it stayed, dictHandleNumber would calculate from
  // the old number.
  d.decimals.erase(key);
  noteKey(d, name, key);
}

void DictionaryStore::setNumber(const std::string& name, const std::string& key, ScriptValue value, std::string decimal) {
  // Must come first, because setValue erases the decimal that the next line stores.
  setValue(name, key, std::move(value));
  named(name).decimals.insert_or_assign(key, std::move(decimal));
}

std::optional<std::string> DictionaryStore::storedDecimal(const std::string& name, const std::string& key) {
  const Named& d = named(name);
  auto it = d.decimals.find(key);
  if (it == d.decimals.end()) return std::nullopt;
  return it->second;
}

void DictionaryStore::removeValue(const std::string& name, const std::string& key) {
  Named& d = named(name);
  d.decimals.erase(key);
  // Removing a key that was not there is no change and is not journaled.
  if (d.values.erase(key)) noteKey(d, name, key);
}

void DictionaryStore::removeAllValues(const std::string& name) {
  Named& d = named(name);
  d.values.clear();
  d.decimals.clear();
  // noteStructural does not look at the temporary flag, so it is tested here; noteKey tests it
  // itself.
  if (!d.temporary) noteStructural(Structural::Clear, name);
}

// The pointer leads into the store. Whoever changes the value through it must call valueChanged
// afterwards, and must not use it once the key has been removed.
ScriptValue* DictionaryStore::findValue(const std::string& name, const std::string& key) {
  Named& d = named(name);
  auto it = d.values.find(key);
  return it == d.values.end() ? nullptr : &it->second;
}

void DictionaryStore::valueChanged(const std::string& name, const std::string& key) { noteKey(named(name), name, key); }

// ---- Persistence ----

ScriptValue DictionaryStore::savedForm() const {
  ScriptRecord store;
  for (const auto& [name, d] : dictionaries_) {
    if (d.temporary) continue;
    ScriptRecord values;
    for (const auto& [key, value] : d.values) values.emplace_hint(values.end(), key, value);
    store.emplace_hint(store.end(), name, ScriptValue(std::move(values)));
  }
  return ScriptValue(std::move(store));
}

bool DictionaryStore::writeToDefaults() {
  defaults_.setObjectForKey(std::string(kDefaultsKey), savedForm());
  return defaults_.synchronize();
}

void DictionaryStore::loadFromDefaults() {
  // Fills the maps directly and not through setValue, as loaded values are no changes to journal.
  // Entries whose name or key is not text are skipped.
  dictionaries_.clear();
  if (auto saved = defaults_.objectForKey(kDefaultsKey); saved && saved->isRecord()) {
    for (auto& [name, values] : saved->record()) {
      const auto* text = std::get_if<std::string>(&name);
      if (!text || !values.isRecord()) continue;
      Named& d = dictionaries_[*text];
      d.temporary = isTemporaryDictionaryName(*text);
      for (auto& [key, value] : values.record())
        if (const auto* k = std::get_if<std::string>(&key)) d.values.emplace(*k, std::move(value));
    }
  }

  // Comes after the defaults are read, since the journal's changes apply on top of them.
  auto leftover = journal_.takeOver();
  if (!leftover) {
    logJournalHeldElsewhere();
    return;
  }
  // Set before the returns below, so that a run whose recovery could not be written still journals
  // its own changes.
  journaling_ = true;
  if (leftover->empty()) return;
  // The last batch holds the most recent "savedict". If it is off or unreadable, the leftover
  // changes are dropped with the journal.
  const ScriptValue* flag = leftover->back().isRecord() ? findKey(leftover->back().record(), "savedict") : nullptr;
  if (flag && readFlag(*flag).value_or(false)) {
    replay(*leftover);
    // The defaults are written before the journal is removed. A crash in between only means
    // replaying again, which gives the same store because the changes hold final values, not
    // differences.
    if (!writeToDefaults()) return;  // the journal stays and this run appends to it
    log_.write(fmt::format("Recovered the store changes of a run that did not quit from {}", journal_.path()));
  }
  journal_.remove();
}

// Applies the batches in order, straight to the maps, so nothing is noted a second time. Malformed
// batches and changes are skipped and the others still count.
void DictionaryStore::replay(const std::vector<ScriptValue>& batches) {
  for (const auto& b : batches) {
    const ScriptValue* changes = b.isRecord() ? findKey(b.record(), "changes") : nullptr;
    if (!changes || !changes->isList()) continue;
    for (const auto& c : changes->list()) {
      if (!c.isRecord()) continue;
      const ScriptRecord& r = c.record();
      auto kind = textEntry(r, "change");
      auto name = textEntry(r, "dictionary");
      auto key = textEntry(r, "key");
      if (kind == "removeall") {
        dictionaries_.clear();
        continue;
      }
      if (!name) continue;
      // This alone carries out "create"; it also covers a change to a dictionary that the defaults
      // do not have.
      auto [entry, created] = dictionaries_.try_emplace(*name);
      Named& d = entry->second;
      if (created) d.temporary = isTemporaryDictionaryName(*name);
      if (kind == "clear") d.values.clear();
      const ScriptValue* value = findKey(r, "value");
      if (kind == "set" && key && value) d.values.insert_or_assign(*key, *value);
      if (kind == "remove" && key) d.values.erase(*key);
    }
  }
}

void DictionaryStore::saveToDefaults() {
  // Drops temporary dictionaries from memory as well, not just from what is written.
  std::erase_if(dictionaries_, [](const auto& entry) { return entry.second.temporary; });
  if (!writeToDefaults()) {
    flushJournal();  // the next launch recovers from it
    return;
  }
  // Reached only once the defaults hold everything, so the pending changes and the journal are no
  // longer needed.
  flushTimer_.stop();
  pendingStructural_.clear();
  pendingKeys_.clear();
  if (journaling_) journal_.remove();
  journaling_ = false;
}

// ---- Journal ----

void DictionaryStore::logJournalHeldElsewhere() {
  log_.write(fmt::format("The store journal {} belongs to another running copy of this applet; changes are kept "
                         "only until quit",
                         journal_.path()));
}

void DictionaryStore::noteStructural(Structural change, const std::string& name) {
  if (!journaling_) return;
  if (change == Structural::RemoveAll) {
    // Supersedes everything noted before it.
    pendingStructural_.clear();
    pendingKeys_.clear();
  } else if (change == Structural::Clear) {
    // Keys changed before a clear no longer matter. Left in, they would be written after it as
    // needless removals.
    pendingKeys_.erase(name);
  }
  pendingStructural_.emplace_back(change, name);
  scheduleFlush();
}

// Notes only which key changed, not its value: a hundred changes to one key between flushes become
// one entry, and pendingBatch looks up the value.
void DictionaryStore::noteKey(const Named& dictionary, const std::string& name, const std::string& key) {
  if (!journaling_ || dictionary.temporary) return;
  auto it = pendingKeys_.find(name);
  if (it == pendingKeys_.end()) it = pendingKeys_.emplace(name, std::set<std::string, std::less<>>{}).first;
  it->second.insert(key);
  scheduleFlush();
}

void DictionaryStore::scheduleFlush() {
  if (!journaling_ || flushTimer_.active()) return;
  // With the last flush at 10.0 s, a change at 10.3 waits 0.7 s and one at 12.0 is written without
  // delay. A timer already running covers later changes too.
  const double wait = std::max(0.0, lastFlush_ + kFlushInterval - monotonicSeconds());
  flushTimer_.start(wait, false, [this] { flushJournal(); });
}

ScriptValue DictionaryStore::pendingBatch() {
  ScriptList changes;
  for (const auto& [kind, name] : pendingStructural_) {
    if (kind == Structural::RemoveAll) changes.push_back(change("removeall"));
    if (kind == Structural::Create) changes.push_back(change("create", &name));
    if (kind == Structural::Clear) changes.push_back(change("clear", &name));
  }
  // Keys come after the structural changes: a clear or remove-all dropped the keys noted
  // before it, so every key left was changed after them; its value now is the one to keep.
  for (const auto& [name, keys] : pendingKeys_) {
    auto d = dictionaries_.find(name);
    if (d == dictionaries_.end()) continue;
    for (const auto& key : keys) {
      auto v = d->second.values.find(key);
      // A noted key that is now absent was removed, so no separate list of removals is needed.
      changes.push_back(v == d->second.values.end() ? change("remove", &name, &key)
                                                    : change("set", &name, &key, &v->second));
    }
  }
  return batch(save_scriptVarDic, std::move(changes));
}

ScriptValue DictionaryStore::snapshotBatch() const {
  // Starting with "removeall" makes the snapshot stand on its own: replaying it discards what the
  // defaults held before rebuilding.
  ScriptList changes{change("removeall")};
  for (const auto& [name, d] : dictionaries_) {
    if (d.temporary) continue;
    changes.push_back(change("create", &name));
    for (const auto& [key, value] : d.values) changes.push_back(change("set", &name, &key, &value));
  }
  return batch(save_scriptVarDic, std::move(changes));
}

void DictionaryStore::flushJournal() {
  flushTimer_.stop();
  // Set even when nothing is written or the write fails, so failed attempts are spaced out like
  // successful ones.
  lastFlush_ = monotonicSeconds();
  if (!journaling_) return;
  // A changed "savedict" is worth a batch without other changes, but only after a first batch has
  // recorded the flag.
  const bool flagChanged = journaledSaveFlag_ && *journaledSaveFlag_ != save_scriptVarDic;
  if (pendingStructural_.empty() && pendingKeys_.empty() && !flagChanged) return;
  bool written;
  // After a 3 MiB snapshot the limit is 6 MiB; after a 1 MiB one it is the fixed 4 MiB.
  if (journal_.size() > std::max(kCompactionSize, 2 * snapshotSize_)) {
    written = journal_.replaceWith(snapshotBatch());
    if (written) snapshotSize_ = journal_.size();
  } else {
    written = journal_.append(pendingBatch());
  }
  if (journal_.heldElsewhere()) {
    logJournalHeldElsewhere();
    journaling_ = false;
  }
  // The pending changes are kept, so the next flush tries them again together with newer ones. The
  // failure is logged once, not at every attempt.
  if (!written) {
    if (!writeFailureLogged_ && journaling_) log_.write(fmt::format("The store journal {} cannot be written", journal_.path()));
    writeFailureLogged_ = true;
    return;
  }
  // Cleared only after a successful write. A snapshot covers the pending changes too, as it is
  // built from the current store.
  pendingStructural_.clear();
  pendingKeys_.clear();
  journaledSaveFlag_ = save_scriptVarDic;
}

}  // namespace quillet
