#pragma once
// A crash-recovery journal file beside the user defaults. While the applet runs it holds an
// exclusive lock on the file and appends documents to it, each framed as "QJ1 <length>\n" then
// the document, so a document torn by a kill is recognised and left out. A file that nobody
// holds was left by a run that did not quit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class JournalFile {
public:
  explicit JournalFile(std::string path) : path_(std::move(path)) {}
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  const std::string& path() const { return path_; }

  // The whole documents a run that did not quit left behind, in order, up to the first one that
  // isWhole refuses (none when there is no journal); the journal is then this run's, cut after
  // the last document taken. Nothing when a running applet holds it.
  std::optional<std::vector<std::string>> takeOver(const std::function<bool(std::string_view)>& isWhole);
  // Appends one document, opening the journal first when needed; false when it could not be
  // written whole (the journal is left as it was) or another run holds it.
  bool append(std::string_view document);
  // Replaces everything with one document, atomically.
  bool replaceWith(std::string_view document);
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
