// Start-up of the real executable on the example applet: time from exec until the "run"
// handler has returned, resident memory after start-up, and wake-ups while no timer is set.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// An applet that starts and then waits with no timer at all.
constexpr const char* kScript =
    "property.starts = property.starts or 0\n"
    "function doRun() property.starts = property.starts + 1 return {menubaritemtitle = 'idle'} end\n";

struct Child {
  pid_t pid = -1;
  int out = -1;
  int in = -1;
};

Child start(const std::string& bundle) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) || pipe2(fromChild, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string bin = QUILLET_BINARY;
  std::vector<std::string> args{bin, "run", "--backend", "headless", "--control", "stdio", bundle};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, bin.c_str(), &actions, nullptr, argv.data(), environ)) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  c.in = toChild[1];
  c.out = fromChild[0];
  return c;
}

// Reads until a line holding text arrives.
void waitFor(int fd, const std::string& text) {
  std::string buffer;
  char chunk[4096];
  while (buffer.find(text) == std::string::npos) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) std::abort();
    buffer.append(chunk, size_t(n));
  }
}

long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void stop(Child& c) {
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  close(c.in);
  close(c.out);
}

void BM_StartupToRunReturned(benchmark::State& state) {
  const std::string root = (fs::temp_directory_path() / "quillet-startup").string();
  fs::remove_all(root);
  fs::create_directories(root + "/Idle.app/Contents/Resources/Scripts");
  std::ofstream(root + "/Idle.app/Contents/Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>bench.idle</string></dict></plist>";
  std::ofstream(root + "/Idle.app/Contents/Resources/Scripts/main.scpt") << kScript;
  long rss = 0, wakeups = 0;
  for (auto _ : state) {
    Child c = start(root + "/Idle.app");
    waitFor(c.out, "\"event\":\"return\",\"handler\":\"dorun\",");  // keys are written in order
    state.PauseTiming();
    waitFor(c.out, "dorunwithnoservicenoopenfilenoopenurl");
    rss = statusField(c.pid, "VmRSS");
    const long before = statusField(c.pid, "voluntary_ctxt_switches");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wakeups = statusField(c.pid, "voluntary_ctxt_switches") - before;
    stop(c);
    state.ResumeTiming();
  }
  state.counters["rss_kB"] = double(rss);
  state.counters["wakeups_per_s_idle"] = double(wakeups);
  fs::remove_all(root);
}
BENCHMARK(BM_StartupToRunReturned)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
