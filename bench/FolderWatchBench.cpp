// Folder watch under a burst: 10,000 files written across 100 directories of one watched tree by
// another thread, as another program would, until the script has heard of every directory.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchApplet.h"
#include "core/SettingsInterpreter.h"
#include "events/FolderWatch.h"

using namespace quillet;
using bench::BenchApplet;
using bench::runMainLoopUntil;

namespace {

// The handler result is {batches, distinct directories} since the last reset.
const char* const kScript = R"(
function doReset() batches = 0 seen = {} distinct = 0 end
function doFSEvent(paths)
  batches = batches + 1
  for _, p in ipairs(paths) do
    if not seen[p] then seen[p] = true distinct = distinct + 1 end
  end
  return {result = {batches, distinct}}
end
)";

constexpr int kDirectories = 100, kFiles = 10'000;

int64_t resultItem(BenchApplet& applet, size_t i) {
  const auto& result = applet.app->settings().handlerResult;
  if (!result || !result->isList() || result->list().size() < 2) return 0;
  return readInteger(result->list()[i]).value_or(0);
}

void BM_TenThousandChangesInOneTree(benchmark::State& state) {
  BenchApplet applet(kScript);
  const std::string tree = applet.root + "/tree/";
  for (int d = 0; d < kDirectories; ++d) std::filesystem::create_directories(tree + "d" + std::to_string(d));
  applet.app->component<FolderWatch>().setupFSEvent(ScriptValue(ScriptList{ScriptValue(tree)}));
  int round = 0;
  int64_t batches = 0;
  for (auto _ : state) {
    applet.app->callScriptHandler("doReset", {});
    applet.app->settings().handlerResult.reset();
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&tree, round] {
      for (int i = 0; i < kFiles; ++i)
        std::ofstream(tree + "d" + std::to_string(i % kDirectories) + "/f" + std::to_string(round) + "-" +
                      std::to_string(i))
            << i;
    });
    runMainLoopUntil([&] { return resultItem(applet, 1) >= kDirectories; });
    const auto end = std::chrono::steady_clock::now();
    writer.join();
    // A batch still gathering belongs to this burst too.
    bench::runMainLoopFor(applet.app->component<FolderWatch>().latency + 0.2);
    batches += resultItem(applet, 0);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ++round;
  }
  state.counters["batches_per_burst"] = double(batches) / double(state.iterations());
}
BENCHMARK(BM_TenThousandChangesInOneTree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
