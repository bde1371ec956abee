/*
 * Runs a child program whose standard output arrives through a pipe in output_, while its standard
 * error goes to a temporary file that can be read at any moment. The waiting methods turn a
 * timeout into a deadline on the monotonic clock and call readSome until their condition holds or
 * it answers false. Once status_ is set there is no child left to reap, so neither waitForExit nor
 * the destructor waits for it or signals it again.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/MonotonicClock.h"

extern char** environ;

namespace quillet::testing {
namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& own) {
  std::vector<std::string> merged = own;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // Names are compared up to and including the "=", so an own "PATH=/x" replaces "PATH=/bin" but
    // leaves "PATHEXT=a" in place.
    for (const auto& mine : own)
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    if (!replaced) merged.emplace_back(entry);
  }
  return merged;
}

// The result points into texts, which must stay alive and unchanged until the spawn call has
// returned; the closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment) {
  char errorPattern[] = "/tmp/quillet-child-XXXXXX";
  const int errorFile = ::mkstemp(errorPattern);
  if (errorFile < 0) throw std::runtime_error("mkstemp");
  errorPath_ = errorPattern;
  int fromChild[2];
  // Close-on-exec keeps both original descriptors out of the child. The copy that dup2 makes as
  // descriptor 1 does not carry the flag, so it stays open.
  if (::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorFile, 2);
  auto env = mergedEnvironment(environment);
  auto argPointers = pointers(argv);
  auto envPointers = pointers(env);
  const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fromChild[1]);
  ::close(errorFile);
  out_ = fromChild[0];
  // A failed start counts as an exit with status -1: waitForExit answers at once and the
  // destructor has nothing to kill.
  if (spawned != 0) {
    pid_ = -1;
    status_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  std::error_code ec;
  std::filesystem::remove(errorPath_, ec);
}

bool ChildProcess::readSome(double deadline) {
  const double left = deadline - monotonicSeconds();
  if (left <= 0 || out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // The added millisecond avoids a zero timeout: 0.0004 s left gives 1 ms, not 0. When nothing
  // arrives the answer is still true, and the caller's next call notices the passed deadline.
  if (::poll(&p, 1, int(left * 1000) + 1) <= 0) return true;
  char chunk[65536];
  const ssize_t n = ::read(out_, chunk, sizeof chunk);
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  output_.append(chunk, size_t(n));
  return true;
}

bool ChildProcess::waitForOutput(const std::string& text, double timeoutSeconds, size_t from) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  while (output_.find(text, from) == std::string::npos)
    if (!readSome(deadline)) return false;
  return true;
}

void ChildProcess::readFor(double seconds) {
  const double deadline = monotonicSeconds() + seconds;
  while (readSome(deadline)) {
  }
}

std::string ChildProcess::standardError() const {
  std::ifstream in(errorPath_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<int> ChildProcess::waitForExit(double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  while (!status_) {
    // Reading while waiting keeps the pipe from filling up, which would block a child that writes
    // a lot and so keep it from ending.
    readSome(monotonicSeconds() + 0.01);
    int status = 0;
    // WNOHANG returns 0 while the child still runs. Death by a signal becomes 128 plus its number,
    // so SIGKILL (9) gives 137.
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (monotonicSeconds() > deadline)
      return std::nullopt;
  }
  return status_;
}

std::vector<std::string> asUser(uid_t user, std::vector<std::string> argv) {
  const std::string id = std::to_string(user);
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  return argv;
}

int runProgram(std::vector<std::string> argv, std::vector<std::string> environment, double timeoutSeconds) {
  ChildProcess child(std::move(argv), std::move(environment));
  return child.waitForExit(timeoutSeconds).value_or(-1);
}

}  // namespace quillet::testing
