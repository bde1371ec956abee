/*
 * Writes a bus configuration into a fresh temporary folder and runs a dbus-daemon on it as a
 * direct child. The constructor fixes folder and address once, and start() and stop() then only
 * replace the process, with pid_ telling whether one is running. The destructor stops the daemon
 * before it removes the folder.
 */
#include "support/PrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace quillet::testing {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr int kStartTimeoutMilliseconds = 10000;

}  // namespace

bool PrivateSessionBus::daemonInstalled() { return ::access(kDaemon, X_OK) == 0; }

PrivateSessionBus::PrivateSessionBus(Users users) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-bus-XXXXXX").string();
  // On failure folder_ and address_ stay empty and no daemon is started, so running() is false.
  if (!::mkdtemp(pattern.data())) return;
  folder_ = pattern;
  // The daemon makes its socket writable by all; the folder must let others reach it.
  if (users == Users::Any) ::chmod(folder_.c_str(), 0755);
  address_ = "unix:path=" + folder_ + "/bus";
  std::ofstream(folder_ + "/session.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" << address_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">)" << (users == Users::Any ? "\n    <allow user=\"*\"/>" : "") << R"(
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  if (daemonInstalled()) start();
}

PrivateSessionBus::~PrivateSessionBus() {
  stop();
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

bool PrivateSessionBus::start() {
  if (running()) return true;
  // A killed daemon leaves its socket behind.
  std::filesystem::remove(folder_ + "/bus");
  int pipe[2];
  // Close-on-exec drops the original ends in the daemon, while the copy on descriptor 3 survives
  // the exec.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  // The daemon writes its address on descriptor 3 once it listens.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
  // It complains about resource limits it may not raise; the test output is no place for that.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string config = "--config-file=" + folder_ + "/session.conf";
  // With --nofork the daemon stays the process that was spawned, so pid_ is the one to kill and
  // reap.
  const char* argv[] = {kDaemon, config.c_str(), "--nofork", "--print-address=3", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kDaemon, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return false;
  }
  // Set before the wait, because stop() needs it to end a daemon that did not answer.
  pid_ = pid;
  pollfd ready{pipe[0], POLLIN, 0};
  char buffer[512];
  // Only the arrival of some bytes matters, not the address in them. The parent's writing end is
  // closed by now, so a daemon that dies early makes read return 0 at once instead of using up the
  // 10 seconds.
  const bool answered = ::poll(&ready, 1, kStartTimeoutMilliseconds) == 1 && ::read(pipe[0], buffer, sizeof buffer) > 0;
  ::close(pipe[0]);
  if (!answered) stop();
  return answered;
}

void PrivateSessionBus::stop() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second stop() do nothing and lets start() launch a new daemon.
  pid_ = -1;
}

}  // namespace quillet::testing
