/*
 * Runs the quillet program as a child process on a temporary copy of a test bundle and talks to it
 * in JSON lines over its standard input and output. The constructor builds the folder, the pipes,
 * the arguments and the environment, then spawns. request, waitForEvent and waitForExit all read
 * through readLine and its one buffer, and the events met on the way are stored in arrival order
 * for later waits. The exit status is set once, by waitForExit or killNow, and from then on the
 * process is neither waited for nor signalled again.
 */
#include "support/AppletProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/CataloguedCalls.h"
#include "library/FileIO.h"
#include "support/ChildProcess.h"
#include "support/MonotonicClock.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

extern char** environ;

namespace quillet::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The parent and the state letter /proc states for a process; none when it is gone.
std::optional<std::pair<pid_t, char>> parentAndState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The name in parentheses may hold anything: the fields after it start past its last ")".
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return std::pair{parent, state};
}

// Every process below pid, children before their own.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto facts = parentAndState(pid_t(std::stoi(name)))) parents.emplace_back(std::stoi(name), facts->first);
  }
  // The list grows while it is walked, so it is indexed rather than iterated. With 11 started by
  // 10 and 12 by 11, it goes from {10} to {10, 11} to {10, 11, 12}, and 10 itself is dropped at
  // the end.
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (auto [process, parent] : parents)
      if (parent == found[i]) found.push_back(process);
  found.erase(found.begin());
  return found;
}

}  // namespace

AppletProcess::AppletProcess(const AppletLaunch& launch) {
  root_ = makeTemporaryFolder();
  // An absolute path is a bundle made by the test itself.
  bundlePath_ = root_ + "/" + fs::path(launch.fixture).filename().string();
  // Joining an absolute path drops the folder on its left, so such a fixture is copied from where
  // it is. Working on a copy lets the script be replaced without touching the source bundle.
  fs::copy(fs::path(launch.example ? examplesFolder() : fixturesFolder()) / launch.fixture, bundlePath_,
           fs::copy_options::recursive);
  if (launch.mainScript && !writeFileAtomically(mainScriptPath(), *launch.mainScript))
    throw std::runtime_error("cannot write script");

  int toChild[2], fromChild[2];
  // Close-on-exec leaves the child only the copies made by dup2 below. If it inherited the write
  // end of its own input, it would never see that input end after closeInput.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::string errPath = root_ + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args{launch.program.value_or(quilletBinary()), "run", "--backend", launch.backend,
                                "--control", "stdio", bundlePath_};
  args.insert(args.end(), launch.opened.begin(), launch.opened.end());
  const std::string configFolder = launch.configFolder.value_or(root_ + "/config");
  if (launch.user) {
    // Another user must be able to enter the temporary folder to read the bundle, and must own the
    // configuration folder to write there.
    fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(configFolder);
    if (::chown(configFolder.c_str(), *launch.user, *launch.user) != 0) throw std::runtime_error("cannot chown");
    args = asUser(*launch.user, std::move(args));
  }
  // argv points into the strings of args, so args must not change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string config = "XDG_CONFIG_HOME=" + configFolder;
  std::vector<char*> env;
  // An inherited XDG_CONFIG_HOME is left out, so the child sees only the one added below.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.push_back(*e);
  env.push_back(const_cast<char*>(config.c_str()));
  env.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
    throw std::runtime_error("cannot start quillet");
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here because a write end still open in this process would keep
  // out_ from ever reaching end of file.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

AppletProcess::~AppletProcess() {
  if (in_ >= 0) close(in_);
  killNow();
  if (out_ >= 0) close(out_);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void AppletProcess::killNow() {
  // A process already waited for may have had its number reused, so it must not be signalled.
  if (status_ || pid_ <= 0) return;
  // The processes the applet started (WebKit's web and network processes, shell tasks) outlive
  // it for a moment and still write into the folders the test removes next: they end with it.
  // Stopped first, the applet starts no more while they are looked for.
  kill(pid_, SIGSTOP);
  const std::vector<pid_t> descendants = descendantsOf(pid_);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  status_ = 128 + SIGKILL;
  for (pid_t descendant : descendants) kill(descendant, SIGKILL);
  // A killed process that is not the test's own child is gone once its new parent reaps it, or
  // at least a zombie, which writes nothing.
  const double deadline = monotonicSeconds() + 10;
  for (pid_t descendant : descendants) {
    for (auto facts = parentAndState(descendant); facts && facts->second != 'Z' && monotonicSeconds() < deadline;
         facts = parentAndState(descendant))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool AppletProcess::readLine(std::string& line, double deadline) {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    const double left = deadline - monotonicSeconds();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // Adding one rounds the wait up: with 0.4 ms left, poll gets 1 rather than 0 and does not spin
    // until the deadline.
    if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      // At the end of output, text without a final newline is handed out as a last line, and the
      // next call returns false.
      if (!buffer_.empty()) {
        line = std::move(buffer_);
        buffer_.clear();
        return true;
      }
      return false;
    }
    buffer_.append(chunk, size_t(n));
  }
}

namespace {

// With QUILLET_RECORD_REQUESTS naming a folder, every request line the tests send goes into it as
// a file of its own: fuzz/make-seeds turns them into the control channel's seed corpus.
void recordRequest(const std::string& line) {
  static const char* folder = std::getenv("QUILLET_RECORD_REQUESTS");
  if (!folder) return;
  // The file is named by the line's hash, so sending the same line again rewrites the same file.
  std::ofstream(std::string(folder) + "/" + std::to_string(std::hash<std::string>{}(line)), std::ios::binary) << line;
}

}  // namespace

json AppletProcess::request(json req, double timeoutSeconds) {
  if (!req.contains("id")) req["id"] = "t" + std::to_string(nextId_++);
  const std::string text = req.dump() + "\n";
  recordRequest(text);
  if (write(in_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write to quillet failed");
  const double deadline = monotonicSeconds() + timeoutSeconds;
  std::string line;
  // Events that come before the answer are kept for waitForEvent, while an answer with another id
  // is dropped.
  while (readLine(line, deadline)) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("quillet wrote a line that is not JSON: " + line);
    if (j.contains("event"))
      addEvent(std::move(j));
    else if (j.contains("id") && j["id"] == req["id"])
      return j;
  }
  throw std::runtime_error("no answer to " + req.dump() + "; stderr: " + standardError());
}

void AppletProcess::addEvent(json event) {
  if (event["event"] == "log" && event["line"].is_string() && reportUncataloguedHandler &&
      event["line"].get<std::string>().find(kUncataloguedHandlerLine) != std::string::npos)
    reportUncataloguedHandler(event["line"].get<std::string>());
  events.push_back(std::move(event));
}

std::optional<json> AppletProcess::waitForEvent(const std::function<bool(const json&)>& match, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  for (;;) {
    // Each event is offered to one wait only, matched or not. If A and then B arrive, waiting for
    // B passes over A, and a later wait for A will not find it.
    while (consumed_ < events.size())
      if (match(events[consumed_++])) return events[consumed_ - 1];
    std::string line;
    if (!readLine(line, deadline)) return std::nullopt;
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.contains("event")) addEvent(std::move(j));
  }
}

std::optional<json> AppletProcess::waitForReturn(const std::string& handler, double timeoutSeconds) {
  return waitForEvent([&](const json& e) { return e["event"] == "return" && e["handler"] == handler; }, timeoutSeconds);
}

void AppletProcess::closeInput() {
  if (in_ >= 0) close(in_);
  // The reset keeps the destructor from closing a descriptor number that may by then belong to
  // something else.
  in_ = -1;
}

void AppletProcess::readEvents(double deadline) {
  std::string line;
  while (readLine(line, deadline)) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.contains("event")) addEvent(std::move(j));
  }
}

std::optional<int> AppletProcess::waitForExit(double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  while (!status_) {
    readEvents(monotonicSeconds() + 0.01);  // keep reading so the process never blocks on a full pipe
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An exit with code 3 gives 3, and an end by SIGTERM (15) gives 143, the form killNow uses
      // too.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Lines written just before the exit may still be in the pipe, so they are collected before
      // returning.
      readEvents(monotonicSeconds() + 0.2);
    } else if (monotonicSeconds() > deadline) {
      return std::nullopt;
    }
  }
  return status_;
}

// Standard error goes to a file rather than a pipe, so it can be read while the process runs and
// needs no draining.
std::string AppletProcess::standardError() const { return readWholeFile(root_ + "/stderr.txt").value_or(""); }

}  // namespace quillet::testing
