#include "commands/ShellRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <array>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/Command.h"
#include "core/HandlerCallService.h"
#include "library/PathText.h"
#include "library/ProcessSpawn.h"
#include "library/SystemLog.h"
#include "library/Text.h"
#include "library/loop/MainLoop.h"

namespace quillet {
namespace {

using Link = ShellRunner::Link;

enum Stream { Output = 0, Error = 1 };

// A child with its two output pipes and a pidfd, so that its end is seen by poll and its pid
// cannot be reused while it is filed: it is reaped only when the worker is done with it.
class ChildProcess {
public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    for (int fd : pipes_)
      if (fd >= 0) close(fd);
    if (pidfd_ >= 0) close(pidfd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The program at path exactly (no shell, no search path); standard input inherited. Answers
  // 0 or the errno of the failure.
  int start(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return errno;
    if (pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      close(out[0]), close(out[1]);
      return e;
    }
    pipes_ = {out[0], err[0]};

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    const int status = spawnProgram(&pid, path.c_str(), &actions, argv.data(), false);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (status != 0) return status;
    pid_ = pid;
    pidfd_ = openPidFd(pid);
    if (pidfd_ < 0) {
      // Without a pidfd the end cannot be watched; the child is stopped and reaped.
      const int e = errno;
      kill(pid, SIGKILL);
      return e;
    }
    return 0;
  }

  pid_t pid() const { return pid_; }
  // Output of a stream that is not kept is read and dropped, so the child never blocks on it.
  void keepOnly(Stream stream) { kept_ = {stream == Output, stream == Error}; }
  std::string take(Stream stream) { return std::exchange(buffers_[stream], {}); }
  bool hasData(Stream stream) const { return !buffers_[stream].empty(); }
  bool isOpen(Stream stream) const { return pipes_[stream] >= 0; }
  // The child has exited and everything it wrote has been read.
  bool ended() const { return status_.has_value(); }
  int exitStatus() const { return status_.value_or(0); }

  // Waits up to timeoutMs (-1: without limit) for output or the child's end and takes in what
  // has arrived.
  void pump(int timeoutMs) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (int fd : pipes_)
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (!status_) fds[n++] = {pidfd_, POLLIN, 0};
    if (n == 0) return;
    if (poll(fds.data(), n, timeoutMs) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == pidfd_)
        noteExit();
      else
        readFrom(fds[i].fd == pipes_[Output] ? Output : Error);
    }
  }

private:
  // False when nothing more can be read now.
  bool readFrom(Stream stream) {
    char chunk[65536];
    const ssize_t n = read(pipes_[stream], chunk, sizeof chunk);
    if (n > 0) {
      if (kept_[stream]) buffers_[stream].append(chunk, size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;
    close(pipes_[stream]);
    pipes_[stream] = -1;
    return false;
  }

  // The child is a zombie now: its status is read without reaping it, and what it wrote is
  // taken without waiting for the pipes to close (a grandchild may hold them open).
  void noteExit() {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0) return;
    for (Stream stream : {Output, Error}) {
      if (pipes_[stream] < 0) continue;
      fcntl(pipes_[stream], F_SETFL, O_NONBLOCK);
      while (pipes_[stream] >= 0 && readFrom(stream)) {
      }
      if (pipes_[stream] >= 0) close(pipes_[stream]);
      pipes_[stream] = -1;
    }
    // A child ended by a signal reports the signal's number, as the platform's tasks do.
    status_ = info.si_status;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::array<int, 2> pipes_{-1, -1};
  std::array<bool, 2> kept_{true, true};
  std::array<std::string, 2> buffers_;
  std::optional<int> status_;
};

// Runs fn with the runner on the main thread, waiting; nothing once the runner is gone.
void onMain(const std::shared_ptr<Link>& link, const std::function<void(Link&)>& fn) {
  runOnMainAndWait([&] {
    if (link->runner) fn(*link);
  });
}

struct CommandSpec {
  std::string path;
  std::vector<std::string> arguments;
  std::string directory;
  std::optional<std::string> handler;
  std::optional<float> interval;
  Stream periodicStream = Output;
};

std::optional<CommandSpec> readCommand(const ScriptRecord& commandDic) {
  const ScriptRecord dic = lowercaseKeyDictionary(commandDic);
  auto path = textualFormOf(dic, "commandpath");
  if (!path) return std::nullopt;
  CommandSpec spec;
  spec.path = std::move(*path);
  if (const ScriptValue* list = findKey(dic, "argvlist"); list && list->isList())
    for (size_t i = 0; i < list->list().size(); ++i) spec.arguments.push_back(args::text(list->list(), i));
  spec.directory = stringByExpandingTildeInPath(textualFormOf(dic, "currentdirectory").value_or("~/"));
  spec.handler = textualFormOf(dic, "handler");
  if (const ScriptValue* interval = findKey(dic, "interval")) {
    // At most what a poll timeout in milliseconds can hold; beyond float range it would be
    // infinite and the worker would never wake.
    constexpr double kLongestInterval = 24 * 24 * 3600;
    const double seconds = readSeconds(*interval).value_or(0);
    spec.interval = seconds > 0 ? float(std::min(seconds, kLongestInterval)) : 1.0f;
  }
  if (lowercased(textualFormOf(dic, "outputtype").value_or("standard")) == "error") spec.periodicStream = Error;
  return spec;
}

// What of the command holds a NUL byte, if anything: the system would cut the text there and run
// another program, pass another argument or start in another folder than the script wrote.
std::optional<std::string> partWithNulByte(const CommandSpec& spec) {
  auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (hasNul(spec.path)) return "the program path";
  for (size_t i = 0; i < spec.arguments.size(); ++i)
    if (hasNul(spec.arguments[i])) return fmt::format("argument {}", i + 1);
  if (hasNul(spec.directory)) return "the working folder";
  return std::nullopt;
}

// Output that is not valid UTF-8 is delivered as the empty text.
std::string decoded(std::string bytes) { return isValidUtf8(bytes) ? std::move(bytes) : std::string(); }

void callResultHandler(const std::shared_ptr<Link>& link, const std::string& suffix, std::string output,
                       std::string error, ScriptValue status, const ScriptRecord& commandDic) {
  onMain(link, [&](Link& runtime) {
    runtime.calls.callScriptHandler("doCommandResult" + suffix,
                                  {ScriptValue(decoded(std::move(output))), ScriptValue(decoded(std::move(error))), std::move(status),
                                   ScriptValue(commandDic)});
  });
}

void runOneShot(const std::shared_ptr<Link>& link, ChildProcess& child, const CommandSpec& spec,
                const ScriptRecord& commandDic) {
  while (!child.ended()) child.pump(-1);
  onMain(link, [&](Link& runtime) { runtime.runner->removeTaskFromDic(child.pid(), commandDic); });
  if (spec.handler && !spec.handler->empty())
    callResultHandler(link, *spec.handler, child.take(Output), child.take(Error),
                      ScriptValue::integer(child.exitStatus()), commandDic);
}

void runPeriodic(const std::shared_ptr<Link>& link, ChildProcess& child, const CommandSpec& spec,
                 const ScriptRecord& commandDic) {
  const Stream stream = spec.periodicStream;
  child.keepOnly(stream);
  const auto interval = std::chrono::duration<double>(*spec.interval);
  for (;;) {
    // Sleep for the interval while draining both pipes.
    const auto tick = std::chrono::steady_clock::now() + interval;
    for (auto now = std::chrono::steady_clock::now(); now < tick; now = std::chrono::steady_clock::now()) {
      if (child.ended()) {
        std::this_thread::sleep_until(tick);
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(tick - now).count();
      child.pump(int(left));
    }
    while (!child.hasData(stream) && child.isOpen(stream) && !child.ended()) child.pump(-1);
    std::string text = child.take(stream);
    const bool running = !child.ended();
    if (text.empty() && running) continue;
    if (spec.handler) {
      ScriptValue status = running ? ScriptValue::missing() : ScriptValue::integer(child.exitStatus());
      std::string output = stream == Output ? std::move(text) : std::string();
      std::string error = stream == Error ? std::move(text) : std::string();
      callResultHandler(link, *spec.handler, std::move(output), std::move(error), std::move(status), commandDic);
    }
    if (!running) break;
  }
  onMain(link, [&](Link& runtime) { runtime.runner->removeTaskFromDic(child.pid(), commandDic); });
}

// The body of a command's worker thread: starts the child and watches it to its end.
void runWorker(const std::shared_ptr<Link>& link, const ScriptRecord& commandDic) {
  auto spec = readCommand(commandDic);
  if (!spec) {
    onMain(link, [](Link& runtime) { runtime.log.write("Command : parameter error"); });
    return;
  }
  if (auto part = partWithNulByte(*spec)) {
    onMain(link, [&](Link& runtime) {
      runtime.log.write(fmt::format("Command : refused, {} holds a NUL byte", *part));
    });
    return;
  }
  ChildProcess child;
  if (int error = child.start(spec->path, spec->arguments, spec->directory)) {
    onMain(link, [&](Link& runtime) {
      runtime.log.write(fmt::format("Command : cannot start '{}' : {}", spec->path, std::strerror(error)));
    });
    return;
  }
  const TaskMode mode = spec->interval ? TaskMode::Periodic : TaskMode::OneShot;
  onMain(link, [&](Link& runtime) { runtime.runner->addTaskToDic({child.pid(), mode}, commandDic); });
  if (mode == TaskMode::Periodic)
    runPeriodic(link, child, *spec, commandDic);
  else
    runOneShot(link, child, *spec, commandDic);
}

// The key a command is filed under: its "name" value, or the record itself.
ScriptValue filingKey(const ScriptRecord& commandDic) {
  const ScriptRecord dic = lowercaseKeyDictionary(commandDic);
  if (const ScriptValue* name = findKey(dic, "name")) return *name;
  return ScriptValue(commandDic);
}

}  // namespace

ShellRunner::ShellRunner(HandlerCallService& calls, SystemLog& log)
    : link_(std::make_shared<Link>(Link{this, calls, log})) {}

ShellRunner::~ShellRunner() { link_->runner = nullptr; }

void ShellRunner::doCommand(ScriptRecord commandDic) {
  try {
    std::thread([link = link_, commandDic = std::move(commandDic)] { runWorker(link, commandDic); }).detach();
  } catch (const std::system_error& e) {
    link_->log.write(fmt::format("Command : cannot start a worker : {}", e.what()));
  }
}

void ShellRunner::addTaskToDic(RunningTask task, const ScriptRecord& commandDic) {
  ScriptValue key = filingKey(commandDic);
  auto it = std::find_if(commandDicToTaskArrayDic_.begin(), commandDicToTaskArrayDic_.end(),
                         [&](const TaskEntry& e) { return e.key == key; });
  if (it == commandDicToTaskArrayDic_.end()) it = commandDicToTaskArrayDic_.insert(it, {std::move(key), {}});
  it->tasks.push_back(task);
}

void ShellRunner::removeTaskFromDic(pid_t pid, const ScriptRecord& commandDic) {
  const ScriptValue key = filingKey(commandDic);
  for (auto& entry : commandDicToTaskArrayDic_)
    if (entry.key == key) std::erase_if(entry.tasks, [&](const RunningTask& t) { return t.pid == pid; });
}

void ShellRunner::terminateCommand(const ScriptValue& which) {
  // Filed children are running or not yet reaped, so their pids are still theirs.
  auto stop = [](const TaskEntry& entry) {
    for (const auto& task : entry.tasks) kill(task.pid, SIGTERM);
  };
  if (which.isText() && which.text() == "*") {
    for (const auto& entry : commandDicToTaskArrayDic_) stop(entry);
    commandDicToTaskArrayDic_.clear();
    return;
  }
  const ScriptValue key = which.isRecord() ? filingKey(which.record()) : which;
  auto it = std::find_if(commandDicToTaskArrayDic_.begin(), commandDicToTaskArrayDic_.end(),
                         [&](const TaskEntry& e) { return e.key == key; });
  if (it == commandDicToTaskArrayDic_.end()) return;
  stop(*it);
  commandDicToTaskArrayDic_.erase(it);
}

}  // namespace quillet
