#pragma once
// Runs the script's command-line programs as child processes, each watched by a worker thread
// of its own. Workers touch neither the task table nor the script: every change of the table and
// every handler call is handed to the main thread, and the worker waits for it.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "library/ScriptValue.h"

namespace quillet {

class HandlerCallService;
class SystemLog;

enum class TaskMode { OneShot, Periodic };

struct RunningTask {
  pid_t pid = -1;
  TaskMode mode = TaskMode::OneShot;
};

// Children filed under one key: the command's "name" value, or the whole command record.
struct TaskEntry {
  ScriptValue key;
  std::vector<RunningTask> tasks;
};

class ShellRunner {
public:
  ShellRunner(HandlerCallService& calls, SystemLog& log);
  // Running children keep running; their workers stop calling into this runtime.
  ~ShellRunner();
  ShellRunner(const ShellRunner&) = delete;
  ShellRunner& operator=(const ShellRunner&) = delete;

  // Starts a worker for the command record (keys in the script's case) and returns at once.
  void doCommand(ScriptRecord commandDic);
  // Asks the children filed under a key to terminate and unfiles the key: "*" means every key;
  // a record is keyed by its "name" or by itself; any other value is taken as a name.
  void terminateCommand(const ScriptValue& which);

  // Main thread only: the workers hand these over.
  void addTaskToDic(RunningTask task, const ScriptRecord& commandDic);
  // A key whose last child is unfiled stays, with an empty list.
  void removeTaskFromDic(pid_t pid, const ScriptRecord& commandDic);

  const std::vector<TaskEntry>& commandDicToTaskArrayDic() const { return commandDicToTaskArrayDic_; }

  // What workers reach the runtime through; emptied when the runner goes away.
  struct Link {
    ShellRunner* runner;
    HandlerCallService& calls;
    SystemLog& log;
  };

private:
  std::shared_ptr<Link> link_;
  // Keys compared by content: a list keeps it simple.
  std::vector<TaskEntry> commandDicToTaskArrayDic_;
};

}  // namespace quillet
