// The dictionary store from the script's side (a set and a get through the Lua engine and the
// command table), its persistence with 10,000 keys, and "sort" of 100,000 texts in each order.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "BenchApplet.h"
#include "app/HollyhockAppDelegate.h"
#include "commands/DictionaryStore.h"
#include "library/ListOperations.h"
#include "platform/UserDefaults.h"

using namespace quillet;

namespace {

// A hub with its store loaded as at start-up.
struct Hub : bench::BenchApplet {
  // The base class has already built the hub when this body runs, so the store exists and can be
  // loaded.
  Hub() { app->component<DictionaryStore>().loadFromDefaults(); }
};

// Many round trips per call, so that the cost of entering the handler hardly weighs on each one.
constexpr int kRoundTripsPerCall = 1000;

void BM_SetAndGetFromLua(benchmark::State& state) {
  Hub hub;
  const std::string path = hub.root + "/main.scpt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the engine loads it.
  std::ofstream(path) << "function doRoundTrips(n)\n"
                         "  for i = 1, n do\n"
                         "    quillet.DictsetValue{\"prefs\", \"volume\", i}\n"
                         "    local v = quillet.DictgetValue{\"prefs\", \"volume\"}\n"
                         "  end\n"
                         "end\n";
  // An engine of its own beside the applet's, with the same hub behind its commands.
  auto engine = makeLuaEngine(*hub.app, "DictBench");
  LoadFailure failure;
  auto script = engine->load(path, &failure);
  if (!script) {
    state.SkipWithError(failure.message.c_str());
    return;
  }
  const auto arguments = valueToDescriptor(ScriptValue(ScriptList{ScriptValue::integer(kRoundTripsPerCall)}));
  for (auto _ : state) {
    auto outcome = script->callHandler("doroundtrips", arguments);
    if (outcome.error) state.SkipWithError(outcome.error->message.value_or("script error").c_str());
  }
  // The rate is round trips per second and the inversion makes it seconds per round trip: an
  // iteration of 2 ms gives 500,000 per second, shown as 2 µs.
  state.counters["per_round_trip"] = benchmark::Counter(
      kRoundTripsPerCall, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetAndGetFromLua)->Unit(benchmark::kMillisecond);

// 10,000 keys over ten dictionaries: texts, numbers and short lists.
void fill(DictionaryStore& store) {
  // The last digit picks the dictionary and the remainder by 3 the kind of value, so each
  // dictionary gets 1,000 keys of all three kinds. For example, 14 becomes "key14" in "dict4" with
  // the list {14, "x"}.
  for (int i = 0; i < 10'000; ++i) {
    const std::string name = "dict" + std::to_string(i % 10), key = "key" + std::to_string(i);
    ScriptValue value = i % 3 == 0   ? ScriptValue("value number " + std::to_string(i))
                        : i % 3 == 1 ? ScriptValue::real(i / 7.0)
                                     : ScriptValue(ScriptList{ScriptValue::integer(i), ScriptValue("x")});
    store.setValue(name, key, std::move(value));
  }
}

void BM_Save10000Keys(benchmark::State& state) {
  Hub hub;
  fill(hub.app->component<DictionaryStore>());
  for (auto _ : state) hub.app->component<DictionaryStore>().saveToDefaults();
}
BENCHMARK(BM_Save10000Keys)->Unit(benchmark::kMillisecond);

void BM_Load10000Keys(benchmark::State& state) {
  Hub hub;
  fill(hub.app->component<DictionaryStore>());
  // Puts the file on disk that each iteration then reads through the path below.
  hub.app->component<DictionaryStore>().saveToDefaults();
  const std::string path = hub.app->component<UserDefaults>().path();
  for (auto _ : state) {
    UserDefaults defaults(path, hub.log);  // a fresh reader parses the file
    DictionaryStore store(defaults, hub.log);
    store.loadFromDefaults();
    benchmark::DoNotOptimize(store.dictionary("dict0").size());
  }
}
BENCHMARK(BM_Load10000Keys)->Unit(benchmark::kMillisecond);

ScriptList randomTexts() {
  // A fixed seed, and the generator's output is defined by the standard, so each run sorts the
  // same texts.
  std::mt19937 random(42);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  ScriptList texts;
  for (int i = 0; i < 100'000; ++i) {
    std::string text;
    // Lengths from 6 to 15 characters.
    for (int n = 6 + int(random() % 10); n > 0; --n) text += letters[random() % letters.size()];
    texts.push_back(ScriptValue(std::move(text)));
  }
  return texts;
}

void BM_Sort100000Texts(benchmark::State& state) {
  static const char* const kOrders[] = {"compare", "caseInsensitiveCompare", "localizedCaseInsensitiveCompare",
                                        "localizedStandardCompare"};
  const ScriptValue order(kOrders[state.range(0)]);
  state.SetLabel(kOrders[state.range(0)]);
  const ScriptList texts = randomTexts();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a fresh unsorted copy, since sorting works in place and a second pass
    // would get sorted input. Copying is kept out of the time.
    ScriptList list = texts;
    state.ResumeTiming();
    handleNSMutableArray(list, "sort", std::span(&order, 1));
    benchmark::DoNotOptimize(list.data());
  }
}
// Both ends are included, so 0 to 3 covers the four entries of kOrders; the range must change
// together with that array.
BENCHMARK(BM_Sort100000Texts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
