#include "library/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillet {
namespace {

constexpr size_t kTemporarySuffixLength = 6;  // mkstemp's XXXXXX

std::string errnoText() { return std::strerror(errno); }

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool isTemporaryName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + kTemporarySuffixLength || !name.starts_with(base) || name[base.size()] != '.')
    return false;
  for (char c : name.substr(base.size() + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::pair<std::string, std::string> folderAndName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a write to path replaces: path itself, or where its symbolic links lead.
std::optional<std::string> writeTarget(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    if (reason) *reason = fmt::format("its link cannot be followed: {}", errnoText());
    return std::nullopt;
  }
  return std::string(resolved.get());
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, size_t maxSize, std::string* reason) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  // Non-blocking, so that opening a FIFO returns at once; it is then refused as not regular.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(errnoText());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errnoText());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (uint64_t(st.st_size) > maxSize) return fail(fmt::format("larger than {} bytes", maxSize));
  std::string out;
  out.reserve(size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoText());
    if (n == 0) return out;
    if (out.size() + size_t(n) > maxSize) return fail(fmt::format("larger than {} bytes", maxSize));
    out.append(buffer, size_t(n));
  }
}

int createTemporaryBeside(const std::string& path, std::string& tempPath) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tempPath = path + ".XXXXXX";
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // A cleaner that got to the file first removed it before we could lock it: take another.
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

void removeStaleTemporaries(const std::string& path) {
  const auto [folder, base] = folderAndName(path);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!isTemporaryName(entry->d_name, base)) continue;
    FileDescriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat byFd {}, byName {};
    if (fd.get() < 0 || ::fstat(fd.get(), &byFd) != 0 || !S_ISREG(byFd.st_mode)) continue;
    // Held: a live copy is writing it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(dirFd, entry->d_name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_ino == byFd.st_ino &&
        byName.st_dev == byFd.st_dev)
      ::unlinkat(dirFd, entry->d_name, 0);
  }
}

bool writeFileAtomically(const std::string& path, std::string_view contents, std::string* reason) {
  auto fail = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  const auto target = writeTarget(path, reason);
  if (!target) return false;
  removeStaleTemporaries(*target);
  struct stat st {};
  const mode_t mode = ::stat(target->c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string temp;
  FileDescriptor fd(createTemporaryBeside(*target, temp));
  if (fd.get() < 0) return fail(errnoText());
  auto failAndRemove = [&](std::string why) {
    ::unlink(temp.c_str());
    return fail(std::move(why));
  };
  if (::fchmod(fd.get(), mode) != 0) return failAndRemove(errnoText());
  for (size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failAndRemove(n < 0 ? errnoText() : "nothing was written");
    done += size_t(n);
  }
  if (::fsync(fd.get()) != 0) return failAndRemove(errnoText());
  if (::rename(temp.c_str(), target->c_str()) != 0) return failAndRemove(errnoText());
  // Closed after the rename, so that the lock covers the file until it has its name.
  fd.close();
  return true;
}

}  // namespace quillet
