#pragma once
// The dictionary store's crash-recovery journal: a journal file (platform/JournalFile.h) whose
// documents are batches of changes, each one property-list document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/ScriptValue.h"
#include "platform/JournalFile.h"

namespace quillet {

class DictionaryJournal {
public:
  explicit DictionaryJournal(std::string path) : file_(std::move(path)) {}

  const std::string& path() const { return file_.path(); }

  // The whole batches a run that did not quit left behind, in order (none when there is no
  // journal), and the journal is then this run's. Nothing when a running applet holds it.
  std::optional<std::vector<ScriptValue>> takeOver();
  // Appends one batch, opening the journal first when needed; false when it could not be
  // written whole (the journal is left as it was) or another run holds it.
  bool append(const ScriptValue& batch);
  // Replaces everything with one batch, atomically.
  bool replaceWith(const ScriptValue& batch);
  // Removes the journal and lets it go.
  void remove() { file_.remove(); }

  uint64_t size() const { return file_.size(); }
  bool heldElsewhere() const { return file_.heldElsewhere(); }

private:
  JournalFile file_;
};

}  // namespace quillet
