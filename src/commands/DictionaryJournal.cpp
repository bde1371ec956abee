#include "commands/DictionaryJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace quillet {
namespace {

constexpr std::string_view kFrameMark = "QJ1 ";

bool writeAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string readAll(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, size_t(n));
  }
}

// Whole batches from the start of the file; reading stops at the first torn or damaged one.
// length: how many bytes the whole batches take.
std::vector<ScriptValue> readBatches(std::string_view contents, uint64_t& wholeLength) {
  std::vector<ScriptValue> batches;
  size_t pos = 0;
  wholeLength = 0;
  while (contents.substr(pos, kFrameMark.size()) == kFrameMark) {
    pos += kFrameMark.size();
    const size_t newline = contents.find('\n', pos);
    if (newline == std::string_view::npos) break;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(contents.data() + pos, contents.data() + newline, length);
    if (ec != std::errc() || end != contents.data() + newline || length > contents.size() - newline - 1) break;
    PropertyListReading reading = readPropertyListXml(contents.substr(newline + 1, length));
    if (!reading.complete || !reading.value) break;
    batches.push_back(std::move(*reading.value));
    pos = newline + 1 + length;
    wholeLength = pos;
  }
  return batches;
}

// Locks fd for this run; false when another process holds it.
bool lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool sameFile(int fd, const std::string& path) {
  struct stat byFd {}, byPath {};
  return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
         byFd.st_ino == byPath.st_ino;
}

// The frame of one batch.
std::string journalFrame(const ScriptValue& batch) {
  const std::string document = propertyListXml(batch);
  std::string frame(kFrameMark);
  frame.append(std::to_string(document.size())).append("\n").append(document);
  return frame;
}

}  // namespace

DictionaryJournal::~DictionaryJournal() { close(); }

void DictionaryJournal::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool DictionaryJournal::open(bool create) {
  if (fd_ >= 0) return true;
  if (heldElsewhere_) return false;
  // A run that compacts its journal renames a new file over it: lock the file that is there.
  if (create && !UserDefaults::makeFolderFor(path_)) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return false;
    if (!lock(fd)) {
      ::close(fd);
      heldElsewhere_ = true;
      return false;
    }
    if (sameFile(fd, path_)) {
      fd_ = fd;
      struct stat st {};
      size_ = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
      return true;
    }
    ::close(fd);
  }
  return false;
}

std::optional<std::vector<ScriptValue>> DictionaryJournal::takeOver() {
  if (!open(false)) {
    if (heldElsewhere_) return std::nullopt;
    return std::vector<ScriptValue>{};  // no journal
  }
  ::lseek(fd_, 0, SEEK_SET);
  uint64_t wholeLength = 0;
  auto batches = readBatches(readAll(fd_), wholeLength);
  // Whatever follows the last whole batch was torn by the kill: later batches go in its place.
  if (wholeLength < size_ && ::ftruncate(fd_, off_t(wholeLength)) == 0) size_ = wholeLength;
  return batches;
}

bool DictionaryJournal::append(const ScriptValue& batch) {
  if (!open(true)) return false;
  const std::string frame = journalFrame(batch);
  if (::lseek(fd_, off_t(size_), SEEK_SET) < 0) return false;
  if (!writeAll(fd_, frame)) {
    // A torn batch would hide every later one: cut it off again.
    if (::ftruncate(fd_, off_t(size_)) != 0) close();
    return false;
  }
  size_ += frame.size();
  return true;
}

bool DictionaryJournal::replaceWith(const ScriptValue& batch) {
  if (!open(true)) return false;
  std::string temp = path_ + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const std::string frame = journalFrame(batch);
  // Locked before it takes the journal's name, so a launch never finds it free.
  bool ok = lock(fd) && ::fchmod(fd, 0600) == 0 && writeAll(fd, frame) && ::fsync(fd) == 0 &&
            ::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  close();
  fd_ = fd;
  size_ = frame.size();
  return true;
}

void DictionaryJournal::remove() {
  if (fd_ >= 0) ::unlink(path_.c_str());
  close();
}

}  // namespace quillet
