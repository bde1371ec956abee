#include "core/engine/ShellExecute.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "library/ProcessSpawn.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {
namespace {

constexpr int kTermGraceMs = 500;

}  // namespace

ShellExecution executeShellCommand(const char* commandLine) noexcept {
  ShellExecution run;
  char sh[] = "sh", dashC[] = "-c";
  char* const argv[] = {sh, dashC, const_cast<char*>(commandLine), nullptr};
  pid_t pid = -1;
  if (const int failure = spawnProgram(&pid, "/bin/sh", nullptr, argv, true)) {
    run.error = failure;
    return run;
  }
  // Without a pidfd the wait cannot be interrupted; it is then a plain wait.
  const int pidfd = openPidFd(pid);
  if (pidfd >= 0 && scriptInterrupt::waitUnlessStopped(-1, pidfd) == scriptInterrupt::WaitEnd::Stopped) {
    run.stopped = true;
    kill(-pid, SIGTERM);
    pollfd ended{pidfd, POLLIN, 0};
    if (poll(&ended, 1, kTermGraceMs) <= 0) kill(-pid, SIGKILL);
  }
  if (pidfd >= 0) close(pidfd);
  while (waitpid(pid, &run.status, 0) < 0) {
    if (errno == EINTR) continue;
    run.status = -1;
    run.error = errno;
    break;
  }
  return run;
}

}  // namespace quillet
