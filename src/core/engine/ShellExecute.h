#pragma once
// The script's os.execute: the command line runs under /bin/sh as with Lua's own, but the wait
// for it gives up when a stop is due, so that a long command holds neither a quit nor the time
// limit. The command then runs in a process group of its own, which the stop ends: SIGTERM, and
// SIGKILL for what is left half a second later.

namespace quillet {

struct ShellExecution {
  int status = -1;  // the wait status; -1: the shell did not run, see error
  int error = 0;
  bool stopped = false;
};

ShellExecution executeShellCommand(const char* commandLine) noexcept;

}  // namespace quillet
