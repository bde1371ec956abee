// Command-line programs run by the script: from the start of a one-shot /bin/true to its result
// handler, alone and with the runtime holding 1 GB, and 1,000 one-shot commands at once.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "BenchApplet.h"
#include "commands/ShellRunner.h"
#include "core/SettingsInterpreter.h"

using namespace quillet;
using bench::BenchApplet;
using bench::runMainLoopUntil;

namespace {

// Each result handler call counts itself into the handler result.
const char* const kScript = R"(
calls = 0
function doCommandResultDone(...) calls = calls + 1 return {result = calls} end
)";

ScriptRecord trueCommand() {
  return {{"commandPath", ScriptValue("/bin/true")}, {"handler", ScriptValue("Done")}};
}

int64_t handlerCalls(BenchApplet& applet) {
  const auto& result = applet.app->settings().handlerResult;
  return result ? readInteger(*result).value_or(0) : 0;
}

extern "C" char** environ;

// The floor under the figures below: starting /bin/true and reaping it, nothing else.
void BM_BareSpawnAndWait(benchmark::State& state) {
  char path[] = "/bin/true";
  char* argv[] = {path, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("cannot spawn");
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: how many MiB the runtime holds, touched, while it starts the program.
void BM_OneShotTrueToHandler(benchmark::State& state) {
  BenchApplet applet(kScript);
  std::vector<char> held(size_t(state.range(0)) << 20);
  std::memset(held.data(), 1, held.size());
  int64_t done = 0;
  for (auto _ : state) {
    applet.app->component<ShellRunner>().doCommand(trueCommand());
    ++done;
    runMainLoopUntil([&] { return handlerCalls(applet) >= done; });
  }
  benchmark::DoNotOptimize(held.data());
}
BENCHMARK(BM_OneShotTrueToHandler)->Arg(0)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThousandOneShotCommands(benchmark::State& state) {
  BenchApplet applet(kScript);
  int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) applet.app->component<ShellRunner>().doCommand(trueCommand());
    done += 1000;
    runMainLoopUntil([&] { return handlerCalls(applet) >= done; });
  }
  state.counters["commands_per_second"] =
      benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ThousandOneShotCommands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
