#pragma once
// The crash-recovery journal of the main script's properties, beside the user defaults. The file
// holds the stored properties only at quit; while the applet runs, the properties that changed
// are appended here at most once an interval. Each batch is one JSON document
//
//   {"base": "<digest of the properties block the script was loaded with>",
//    "set": [[name, value], ...]}
//
// in the stored form of PropertyCodec.h ("null" for a removed property). The next launch lays
// the batches whose base is the block it finds over that block; a clean quit that stored the
// script removes the journal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "library/SystemLog.h"
#include "platform/JournalFile.h"

namespace quillet {

class PropertyJournal {
public:
  using Values = std::map<std::string, std::string>;  // stored name → stored value

  struct Batch {
    std::string base;
    Values values;
  };

  // "<defaults without .plist>.properties.journal".
  static std::string pathForDefaults(std::string_view defaultsPath);
  static std::string digestOf(std::string_view propertiesBlock);
  // A batch read back; nothing when the document is not a whole, well-formed batch.
  static std::optional<Batch> parseBatch(std::string_view document);
  static std::string batchDocument(const Batch& batch);

  PropertyJournal(std::string path, SystemLog& log) : file_(std::move(path)), log_(log) {}

  const std::string& path() const { return file_.path(); }

  // Takes the journal over at the first load of the run: the values a run that did not quit
  // left for the block with this base, later batches winning. Batches for another block (one a
  // later quit stored, or one replaced by hand) are dropped.
  Values recover(const std::string& base);
  // Journals changes from now on relative to current, for a script loaded with the block of
  // this base. Unless the journal still holds what recover returned, it starts empty.
  void start(const std::string& base, Values current, bool keepRecovered);
  // Appends the properties that differ from the last ones journaled.
  void record(const Values& current);
  // The script was stored whole: the journal is no longer needed.
  void remove();

private:
  bool write(const Batch& batch, bool whole);

  JournalFile file_;
  SystemLog& log_;
  bool journaling_ = false;
  bool writeFailureLogged_ = false;
  std::string base_;
  Values journaled_;  // the properties as the journal gives them back
  uint64_t snapshotSize_ = 0;
};

}  // namespace quillet
