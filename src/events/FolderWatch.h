#pragma once
// Watches the script's folder trees with inotify and tells the script, in batches gathered over
// one second, in which directories something changed ("dofsevent").

#include <memory>
#include <string>
#include <vector>

#include "library/ScriptValue.h"

namespace quillet {

class HandlerCallService;
class SystemLog;

class FolderWatch {
public:
  FolderWatch(HandlerCallService& calls, SystemLog& log);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Replaces the watch with one over the folders listed (text paths); an empty list, or a value
  // that is not a list, leaves nothing watched.
  void setupFSEvent(const ScriptValue& folderList);
  void doFSEventWithEventPathArray(ScriptList paths);

  // The folders of the live watch as given, and how many directories it watches.
  bool isWatching() const { return stream_ != nullptr; }
  std::vector<std::string> watchedFolders() const;
  size_t watchedDirectoryCount() const;

  // Seconds over which changes are gathered into one call (shorter in tests).
  double latency = 1.0;

  class Stream;

private:
  HandlerCallService& calls_;
  SystemLog& log_;
  std::unique_ptr<Stream> stream_;  // fsevent_stream
};

}  // namespace quillet
