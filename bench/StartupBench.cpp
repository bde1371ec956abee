// Start-up of the real executable: time from exec until the "run" handler has returned, resident
// memory and mapped shared libraries after start-up, and wake-ups while no timer is set; and the
// whole life of an applet that quits in its "run" handler, wall and processor time, against a bare
// Lua interpreter started the same way in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Distinct shared objects in the process's address space.
long mappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) files.insert(line.substr(slash));
  }
  return long(files.size());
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
  long rss = 0, wakeups = 0, libraries = 0;
  for (auto _ : state) {
    Child c = start(root + "/Idle.app");
    waitFor(c.out, "\"event\":\"return\",\"handler\":\"dorun\",");  // keys are written in order
    state.PauseTiming();
    waitFor(c.out, "dorunwithnoservicenoopenfilenoopenurl");
    rss = statusField(c.pid, "VmRSS");
    libraries = mappedLibraries(c.pid);
    const long before = statusField(c.pid, "voluntary_ctxt_switches");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wakeups = statusField(c.pid, "voluntary_ctxt_switches") - before;
    stop(c);
    state.ResumeTiming();
  }
  state.counters["rss_kB"] = double(rss);
  state.counters["wakeups_per_s_idle"] = double(wakeups);
  state.counters["shared_libraries"] = double(libraries);
  fs::remove_all(root);
}
BENCHMARK(BM_StartupToRunReturned)->Unit(benchmark::kMillisecond)->Iterations(10);

// Runs argv to its end with no input and its output thrown away; the wall time is the benchmark's
// time, the child's processor time (user + system) a counter.
void runToExit(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  double cpuSeconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)) std::abort();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["child_cpu_ms"] = benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The baseline: a bare Lua interpreter that runs nothing.
void BM_BareLuaInterpreter(benchmark::State& state) { runToExit(state, {"/usr/bin/lua5.4", "-e", ""}); }
BENCHMARK(BM_BareLuaInterpreter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// An applet that quits in its "run" handler, headless: exec to exit. With argument 1 the handler
// also changes a property, so the script file is stored back on the way out.
void BM_StartupQuitInRun(benchmark::State& state) {
  const bool changesProperty = state.range(0) == 1;
  const std::string root = (fs::temp_directory_path() / "quillet-startup-quit").string();
  fs::remove_all(root);
  fs::create_directories(root + "/Quit.app/Contents/Resources/Scripts");
  std::ofstream(root + "/Quit.app/Contents/Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>bench.quit</string></dict></plist>";
  std::ofstream(root + "/Quit.app/Contents/Resources/Scripts/main.scpt")
      << (changesProperty ? "function doRun() property.runs = (property.runs or 0) + 1 return {quit = true} end\n"
                          : "function doRun() return {quit = true} end\n");
  runToExit(state, {QUILLET_BINARY, "run", "--backend", "headless", root + "/Quit.app"});
  fs::remove_all(root);
}
BENCHMARK(BM_StartupQuitInRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace
