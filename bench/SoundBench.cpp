// playSound restarting a loaded sound (stop, back to the beginning, play) into a null audio sink,
// against a "pauseresume" of the same sound, which changes its state without seeking (the
// baseline, measured in the same run).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "BenchApplet.h"
#include "banners/Sounds.h"

namespace {

using namespace quillet;

void run(benchmark::State& state, ScriptRecord record) {
  setenv("QUILLET_AUDIO_SINK", "fakesink", 1);
  bench::BenchApplet applet;
  Sounds& sounds = applet.app->component<Sounds>();
  if (!sounds.playSound({{"sound", ScriptValue("bell")}, {"loops", ScriptValue(ScriptInteger{1})}}))
    return state.SkipWithError("sound-theme-freedesktop is not installed");
  for (auto _ : state) benchmark::DoNotOptimize(sounds.playSound(record));
}

void BM_PlaySoundRestart(benchmark::State& state) { run(state, {{"sound", ScriptValue("bell")}}); }
BENCHMARK(BM_PlaySoundRestart)->Unit(benchmark::kMicrosecond);

void BM_PlaySoundPauseResume(benchmark::State& state) {
  run(state, {{"sound", ScriptValue("bell")}, {"command", ScriptValue("pauseresume")}});
}
BENCHMARK(BM_PlaySoundPauseResume)->Unit(benchmark::kMicrosecond);

}  // namespace
