#pragma once
// A program started by a test with a few environment variables of its own, its standard output
// read through a pipe (stderr kept in a file); killed when the object goes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {

class ChildProcess {
public:
  // environment entries are "NAME=value" and replace the test's own entries of that name.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Reads standard output until it holds text after offset `from`; false when it did not come
  // in time or the output ended first.
  bool waitForOutput(const std::string& text, double timeoutSeconds = 20, size_t from = 0);
  // Reads what comes within seconds.
  void readFor(double seconds);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }
  std::string standardError() const;
  // The exit status, or nothing when the process did not end in time.
  std::optional<int> waitForExit(double timeoutSeconds = 20);

private:
  bool readSome(double deadline);

  std::string errorPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// The command line that runs argv (argv[0] a path) as another user, through setpriv: its user
// and group ids, no supplementary groups. Only root may do that.
std::vector<std::string> asUser(uid_t user, std::vector<std::string> argv);

// Runs a program to its end; its exit status, or -1 when it could not be started or did not end.
int runProgram(std::vector<std::string> argv, std::vector<std::string> environment, double timeoutSeconds = 20);

}  // namespace quillet::testing
