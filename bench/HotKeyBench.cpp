// Hot-key latency on a private X server: from a synthetic key press (XTest) to the entry of the
// press callback on the main loop, and, in the same run, sxhkd's time from the same kind of press
// to the command it runs (a shell writing to a FIFO). X lets one client grab a combination, so
// each takes its own: command-F1 for the runtime, command-F2 for sxhkd.

// Xlib's macros (None, Status, ...) must come after the runtime's headers.
#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"
#include "platform/linux/LinuxHotKeyRegistry.h"
#include "support/PrivateXServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::platform::linux_desktop;

namespace {

struct Desktop {
  testing::PrivateXServer server;
  SystemLog log{"HotKeyBench"};
  std::shared_ptr<X11Connection> x, driver;
  Desktop() {
    log.setEchoToStderr(false);
    if (!server.started()) return;
    x = X11Connection::open(server.display(), log, nullptr);
    driver = X11Connection::open(server.display(), log, nullptr);
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void fake(Display* d, KeySym symbol, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, symbol), down, CurrentTime);
}

void report(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
  state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
}

void BM_PressToOnPress(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.x || !d.driver) return state.SkipWithError("no private X server (is Xvfb installed?)");
  Display* drv = d.driver->display();
  LinuxHotKeyRegistry registry(d.x);
  bool fired = false;
  registry.onPress = [&](uint32_t) { fired = true; };
  if (!registry.registerHotKey(1, "", 122 /* F1 */, 0x100 /* command */)) return state.SkipWithError("grab refused");
  fake(drv, XK_Super_L, true);
  XSync(drv, False);
  std::vector<double> samples;
  for (auto _ : state) {
    fired = false;
    const double start = seconds();
    fake(drv, XK_F1, true);
    XFlush(drv);
    while (!fired) g_main_context_iteration(nullptr, TRUE);
    const double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
    fake(drv, XK_F1, false);
    XSync(drv, False);
    XSync(d.x->display(), False);
    d.x->dispatchPending();
  }
  fake(drv, XK_Super_L, false);
  XSync(drv, False);
  report(state, std::move(samples));
}
BENCHMARK(BM_PressToOnPress)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_SxhkdPressToCommand(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.x || !d.driver) return state.SkipWithError("no private X server (is Xvfb installed?)");
  gchar* sxhkd = g_find_program_in_path("sxhkd");
  if (!sxhkd) return state.SkipWithError("sxhkd is not installed");
  Display* drv = d.driver->display();

  const std::string folder = std::filesystem::temp_directory_path() / ("hotkeybench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string fifo = folder + "/fifo", config = folder + "/sxhkdrc";
  mkfifo(fifo.c_str(), 0600);
  // Held open for reading and writing: the shell's open never waits, and no end of file comes.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  std::ofstream(config) << "super + F2\n    echo x > " << fifo << "\n";

  std::string displayVariable = "DISPLAY=" + d.server.display();
  std::string shellVariable = "SHELL=/bin/sh";
  std::vector<char*> environment{displayVariable.data(), shellVariable.data(), nullptr};
  std::string program = sxhkd, configFlag = "-c";
  std::string configPath = config;
  char* argv[] = {program.data(), configFlag.data(), configPath.data(), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn(&pid, sxhkd, &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  g_free(sxhkd);

  // sxhkd is ready once a press runs its command.
  fake(drv, XK_Super_L, true);
  XSync(drv, False);
  char buffer[64];
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    fake(drv, XK_F2, true);
    fake(drv, XK_F2, false);
    XSync(drv, False);
    pollfd p{reader, POLLIN, 0};
    ready = poll(&p, 1, 100) == 1;
  }
  usleep(100000);
  while (read(reader, buffer, sizeof buffer) > 0) {
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const double start = seconds();
    fake(drv, XK_F2, true);
    XFlush(drv);
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
      state.SkipWithError("sxhkd ran no command");
      break;
    }
    const double elapsed = seconds() - start;
    while (read(reader, buffer, sizeof buffer) > 0) {
    }
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
    fake(drv, XK_F2, false);
    XSync(drv, False);
  }
  fake(drv, XK_Super_L, false);
  XSync(drv, False);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(reader);
  std::filesystem::remove_all(folder);
  report(state, std::move(samples));
}
BENCHMARK(BM_SxhkdPressToCommand)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
