#include "library/ProcessSpawn.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace quillet {

int spawnProgram(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                 bool ownGroup) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  const int status = posix_spawn(pid, path, actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return status;
}

// Through syscall: glibc 2.36 declares pidfd_open without C linkage for C++.
int openPidFd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace quillet
