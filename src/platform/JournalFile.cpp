#include "platform/JournalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "library/FileIO.h"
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

// Whole documents from the start of the file; reading stops at the first torn or refused one.
// wholeLength: how many bytes the whole documents take.
std::vector<std::string> readDocuments(std::string_view contents, const std::function<bool(std::string_view)>& isWhole,
                                       uint64_t& wholeLength) {
  std::vector<std::string> documents;
  size_t pos = 0;
  wholeLength = 0;
  while (contents.substr(pos, kFrameMark.size()) == kFrameMark) {
    pos += kFrameMark.size();
    const size_t newline = contents.find('\n', pos);
    if (newline == std::string_view::npos) break;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(contents.data() + pos, contents.data() + newline, length);
    if (ec != std::errc() || end != contents.data() + newline || length > contents.size() - newline - 1) break;
    const std::string_view document = contents.substr(newline + 1, length);
    if (!isWhole(document)) break;
    documents.emplace_back(document);
    pos = newline + 1 + length;
    wholeLength = pos;
  }
  return documents;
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

std::string frame(std::string_view document) {
  std::string out(kFrameMark);
  out.append(std::to_string(document.size())).append("\n").append(document);
  return out;
}

}  // namespace

JournalFile::~JournalFile() { close(); }

void JournalFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool JournalFile::open(bool create) {
  if (fd_ >= 0) return true;
  if (heldElsewhere_) return false;
  // A run that compacts its journal renames a new file over it: lock the file that is there.
  if (create && !UserDefaults::makeFolderFor(path_)) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    if (!lock(fd)) {
      ::close(fd);
      heldElsewhere_ = true;
      return false;
    }
    if (sameFile(fd, path_)) {
      fd_ = fd;
      size_ = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
      removeStaleTemporaries(path_);
      return true;
    }
    ::close(fd);
  }
  return false;
}

std::optional<std::vector<std::string>> JournalFile::takeOver(const std::function<bool(std::string_view)>& isWhole) {
  if (!open(false)) {
    if (heldElsewhere_) return std::nullopt;
    return std::vector<std::string>{};  // no journal
  }
  ::lseek(fd_, 0, SEEK_SET);
  uint64_t wholeLength = 0;
  auto documents = readDocuments(readAll(fd_), isWhole, wholeLength);
  // Whatever follows the last whole document was torn by the kill: later ones go in its place.
  if (wholeLength < size_ && ::ftruncate(fd_, off_t(wholeLength)) == 0) size_ = wholeLength;
  return documents;
}

bool JournalFile::append(std::string_view document) {
  if (!open(true)) return false;
  const std::string framed = frame(document);
  if (::lseek(fd_, off_t(size_), SEEK_SET) < 0) return false;
  if (!writeAll(fd_, framed)) {
    // A torn document would hide every later one: cut it off again.
    if (::ftruncate(fd_, off_t(size_)) != 0) close();
    return false;
  }
  size_ += framed.size();
  return true;
}

bool JournalFile::replaceWith(std::string_view document) {
  if (!open(true)) return false;
  std::string temp;
  // Locked before it takes the journal's name, so a launch never finds it free.
  int fd = createTemporaryBeside(path_, temp);
  if (fd < 0) return false;
  const std::string framed = frame(document);
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, framed) && ::fsync(fd) == 0 && ::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  close();
  fd_ = fd;
  size_ = framed.size();
  return true;
}

void JournalFile::remove() {
  if (fd_ >= 0) ::unlink(path_.c_str());
  close();
}

}  // namespace quillet
