#pragma once
// Starting child programs: each starts with default signal handling whatever the runtime ignores
// or blocks, and is watched through a pidfd, so that its end is seen by poll and its pid cannot
// be reused before it is reaped.

#include <spawn.h>
#include <sys/types.h>

namespace quillet {

// posix_spawn of the program at path exactly; ownGroup puts the child in a process group of its
// own. Answers 0 or the errno of the failure.
int spawnProgram(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                 bool ownGroup);
// A pidfd of the child, or -1 with errno set.
int openPidFd(pid_t pid);

}  // namespace quillet
