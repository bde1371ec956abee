// Building a large menu from its item list, and answering the same list again from the cache.

#include <benchmark/benchmark.h>

#include "BenchApplet.h"
#include "app/HollyhockAppDelegate.h"
#include "menubar/MenuBuilder.h"

using namespace quillet;

namespace {

using MenuApplet = bench::BenchApplet;

// 1,000 entries: items with tags and states, a submenu every 50 items, separators.
ScriptList thousandEntries(int variant) {
  ScriptList list;
  list.emplace_back("Variant " + std::to_string(variant));
  for (int i = 0; list.size() < 1000; ++i) {
    list.emplace_back("Item " + std::to_string(i));
    list.emplace_back("---tag " + std::to_string(i));
    if (i % 3 == 0) list.emplace_back("---state on");
    if (i % 50 == 0) {
      list.emplace_back("---submenu");
      for (int k = 0; k < 5; ++k) list.emplace_back("Sub " + std::to_string(k));
      list.emplace_back("---end submenu");
    }
    if (i % 10 == 9) list.emplace_back("---separatorItem");
  }
  list.resize(1000);
  return list;
}

void BM_BuildThousandEntryMenu(benchmark::State& state) {
  MenuApplet applet;
  // Five lists in turn: every one has left the cache of four by the time it comes round again.
  std::vector<ScriptList> lists;
  for (int v = 0; v < 5; ++v) lists.push_back(thousandEntries(v));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(applet.app->component<MenuBuilder>().menuFromMenuRawTextArray(lists[next], kMenuType));
    next = (next + 1) % lists.size();
  }
}
BENCHMARK(BM_BuildThousandEntryMenu)->Unit(benchmark::kMicrosecond);

void BM_CachedThousandEntryMenu(benchmark::State& state) {
  MenuApplet applet;
  const ScriptList list = thousandEntries(0);
  applet.app->component<MenuBuilder>().menuFromMenuRawTextArray(list, kMenuType);
  for (auto _ : state) benchmark::DoNotOptimize(applet.app->component<MenuBuilder>().menuFromMenuRawTextArray(list, kMenuType));
}
BENCHMARK(BM_CachedThousandEntryMenu)->Unit(benchmark::kMicrosecond);

}  // namespace
