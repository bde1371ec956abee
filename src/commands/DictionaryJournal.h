#pragma once
// The file of the dictionary store's crash-recovery journal, beside the user defaults. While the
// applet runs it holds an exclusive lock on the file and appends batches of changes to it; each
// batch is one framed property-list document ("QJ1 <length>\n" then the document), so a batch
// torn by a kill is recognised and left out. A file that nobody holds was left by a run that
// did not quit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ScriptValue.h"

namespace quillet {

class DictionaryJournal {
public:
  explicit DictionaryJournal(std::string path) : path_(std::move(path)) {}
  ~DictionaryJournal();
  DictionaryJournal(const DictionaryJournal&) = delete;
  DictionaryJournal& operator=(const DictionaryJournal&) = delete;

  const std::string& path() const { return path_; }

  // The whole batches a run that did not quit left behind, in order (none when there is no
  // journal), and the journal is then this run's. Nothing when a running applet holds it.
  std::optional<std::vector<ScriptValue>> takeOver();
  // Appends one batch, opening the journal first when needed; false when it could not be
  // written whole (the journal is left as it was) or another run holds it.
  bool append(const ScriptValue& batch);
  // Replaces everything with one batch, atomically.
  bool replaceWith(const ScriptValue& batch);
  // Removes the journal and lets it go.
  void remove();

  uint64_t size() const { return size_; }
  bool heldElsewhere() const { return heldElsewhere_; }

private:
  bool open(bool create);
  void close();

  std::string path_;
  int fd_ = -1;  // open and locked
  uint64_t size_ = 0;
  bool heldElsewhere_ = false;
};

}  // namespace quillet
