#include "events/FolderWatch.h"

#include <dirent.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "core/HandlerCallService.h"
#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"

namespace quillet {
namespace {

// IN_ONLYDIR makes the call fail when the path is no longer a directory by the time it is watched.
// IN_EXCL_UNLINK ends the events of files that are deleted but still held open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isDirectory(const std::string& path, const dirent& entry) {
  // Some file systems report DT_UNKNOWN, and only then is the extra call made. It is lstat and not
  // stat, so that a link to a directory does not count as one.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// One inotify instance over every directory of the folder trees, each directory path kept
// with a trailing "/" as it is reported.
class FolderWatch::Stream {
public:
  Stream(FolderWatch& owner, std::vector<std::string> folders) : owner_(owner), folders_(std::move(folders)) {}
  ~Stream() {
    // The source goes before the descriptor, so the main loop never polls a closed or reused
    // number.
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) close(fd_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // False when no inotify instance can be made.
  bool start() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    for (const auto& folder : folders_) {
      char resolved[PATH_MAX];
      // Folders that do not exist are not watched.
      if (!realpath(folder.c_str(), resolved)) continue;
      std::string root(resolved);
      // "/" already ends in a slash; "/home/docs" becomes "/home/docs/".
      if (root.back() != '/') root += '/';
      roots_.push_back(root);
      // What is there at the start is not a change, so nothing is reported for it.
      watchTree(root, false);
    }
    source_ = g_unix_fd_add(fd_, G_IO_IN, &Stream::onReadable, this);
    return true;
  }

  const std::vector<std::string>& folders() const { return folders_; }
  size_t directoryCount() const { return directories_.size(); }

private:
  static gboolean onReadable(gint, GIOCondition, gpointer self) {
    static_cast<Stream*>(self)->readEvents();
    return G_SOURCE_CONTINUE;
  }

  void readEvents() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // With IN_NONBLOCK an empty queue gives -1 here, which ends the loop; a blocking descriptor
      // would stall the main loop.
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name follows the fixed part, and len includes its padding: 16 bytes plus a len of 16
        // moves on by 32.
        at += ssize_t(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    // An overflow event carries the descriptor -1, so it must be caught before the lookup below,
    // which would drop it.
    if (event.mask & IN_Q_OVERFLOW) {
      // Changes were lost: every tree may have changed.
      for (const auto& root : roots_) noteChanged(root);
      return;
    }
    auto it = directories_.find(event.wd);
    if (it == directories_.end()) return;
    // The kernel sends this when a watch has ended, for example because its directory was deleted.
    // After unwatchTree the entry is already gone, and the event ends at the lookup above.
    if (event.mask & IN_IGNORED) {
      directories_.erase(it);
      return;
    }
    const std::string directory = it->second;
    noteChanged(directory);
    // An event about the watched directory itself has no name (len 0), so there is no child to
    // follow.
    if (!(event.mask & IN_ISDIR) || event.len == 0) return;
    const std::string child = directory + event.name + "/";
    // A rename within the trees comes as IN_MOVED_FROM, then IN_MOVED_TO: the watches under the
    // old path are dropped and new ones made under the new path.
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) watchTree(child, true);
    if (event.mask & IN_MOVED_FROM) unwatchTree(child);
  }

  // Watches directory and every directory below it (symbolic links are not followed). A tree
  // that arrives after the start may already hold entries: its non-empty directories count as
  // changed.
  void watchTree(const std::string& directory, bool reportEntries) {
    std::vector<std::string> pending{directory};
    while (!pending.empty() && !limitReached_) {
      const std::string current = std::move(pending.back());
      pending.pop_back();
      // The watch is added before the listing, so an entry created while readdir runs still raises
      // an event. In the other order it could be missed.
      if (!addWatch(current)) continue;
      DIR* dir = opendir(current.c_str());
      if (!dir) continue;
      bool hasEntries = false;
      while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        hasEntries = true;
        std::string path = current + std::string(name);
        if (isDirectory(path, *entry)) pending.push_back(path + "/");
      }
      closedir(dir);
      if (reportEntries && hasEntries) noteChanged(current);
    }
  }

  bool addWatch(const std::string& directory) {
    const int wd = inotify_add_watch(fd_, directory.c_str(), kWatchMask);
    if (wd >= 0) {
      // inotify gives the same descriptor for a directory it already watches, so with "/a" and
      // "/a/b" both listed, "/a/b/" has one entry.
      directories_[wd] = directory;
      return true;
    }
    // Logged once per stream. The flag also stops watchTree from trying further directories until
    // setupFSEvent makes a new stream.
    if (errno == ENOSPC && !limitReached_) {
      limitReached_ = true;
      owner_.log_.write("Folder watch : the inotify watch limit is reached; the folders are watched only in part");
    }
    return false;
  }

  // A directory moved out of the tree is no longer watched.
  void unwatchTree(const std::string& directory) {
    for (auto it = directories_.begin(); it != directories_.end();) {
      // The trailing slash keeps siblings apart: "/a/b/" matches "/a/b/c/" but not "/a/bc/".
      if (it->second.starts_with(directory)) {
        inotify_rm_watch(fd_, it->first);
        it = directories_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void noteChanged(const std::string& directory) {
    if (inBatch_.insert(directory).second) batch_.push_back(directory);
    // A running timer is not restarted, so steady changes cannot put off the delivery again and
    // again.
    if (!latency_.active()) latency_.start(owner_.latency, false, [this] { deliver(); });
  }

  void deliver() {
    ScriptList paths;
    for (auto& path : batch_) paths.emplace_back(std::move(path));
    batch_.clear();
    inBatch_.clear();
    // The handler may replace this stream: nothing here is touched after the call.
    FolderWatch& owner = owner_;
    owner.doFSEventWithEventPathArray(std::move(paths));
  }

  FolderWatch& owner_;
  std::vector<std::string> folders_;  // as given
  std::vector<std::string> roots_;    // resolved
  int fd_ = -1;
  guint source_ = 0;
  std::unordered_map<int, std::string> directories_;
  bool limitReached_ = false;
  std::vector<std::string> batch_;  // in the order first seen
  std::unordered_set<std::string> inBatch_;
  Timer latency_;
};

FolderWatch::FolderWatch(HandlerCallService& calls, SystemLog& log) : calls_(calls), log_(log) {}
FolderWatch::~FolderWatch() = default;

void FolderWatch::setupFSEvent(const ScriptValue& folderList) {
  // The old watch ends first, whatever the new value is.
  stream_.reset();
  if (!folderList.isList()) return;
  std::vector<std::string> folders;
  for (const auto& item : folderList.list())
    if (item.isText()) folders.push_back(item.text());
  if (folders.empty()) return;
  auto stream = std::make_unique<Stream>(*this, std::move(folders));
  // The main loop holds a raw pointer to the stream; moving the unique_ptr leaves the object where
  // it is. When start fails, stream_ stays empty and isWatching is false.
  if (stream->start()) stream_ = std::move(stream);
}

void FolderWatch::doFSEventWithEventPathArray(ScriptList paths) {
  calls_.callScriptHandler("dofsevent", {ScriptValue(std::move(paths))});
}

std::vector<std::string> FolderWatch::watchedFolders() const { return stream_ ? stream_->folders() : std::vector<std::string>{}; }

size_t FolderWatch::watchedDirectoryCount() const { return stream_ ? stream_->directoryCount() : 0; }

}  // namespace quillet
