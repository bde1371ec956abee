// The cost of one handler call through the whole path, and of the value conversions it uses.

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "BenchApplet.h"
#include "app/HollyhockAppDelegate.h"
#include "core/Descriptor.h"
#include "core/ScriptCaller.h"

using namespace quillet;

namespace {

using bench::BenchApplet;

// The baseline: an empty Lua function called from C++, protected, on a bare interpreter.
void BM_EmptyLuaCall(benchmark::State& state) {
  // No standard libraries are opened, since the chunk only defines a global function.
  lua_State* L = luaL_newstate();
  if (luaL_dostring(L, "function nothing() end")) std::abort();
  for (auto _ : state) {
    // lua_pcall pops the function it calls, so it is pushed again on each pass; with no arguments
    // and no results the stack ends every pass at the height it began.
    lua_getglobal(L, "nothing");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) std::abort();
  }
  lua_close(L);
}
BENCHMARK(BM_EmptyLuaCall);

void BM_NoOpHandlerCall(benchmark::State& state) {
  // Built before the loop, so loading the script stays out of the measured time.
  BenchApplet applet("function doNothing(activeApp, me) end\n");
  for (auto _ : state) applet.app->callScriptHandler("doNothing", {});
}
BENCHMARK(BM_NoOpHandlerCall);

void BM_HandlerCallWithArgumentsAndRecordResult(benchmark::State& state) {
  // For the call below, title is "Open" and the handler returns the record {result = "Open"}.
  BenchApplet applet("function doSelectMenuItem(title, tag, activeApp, me) return {result = title} end\n");
  for (auto _ : state)
    applet.app->callScriptHandler("doSelectMenuItem", {ScriptValue("Open"), ScriptValue::integer(3)});
}
BENCHMARK(BM_HandlerCallWithArgumentsAndRecordResult);

void BM_DescriptorRoundTrip1000Records(benchmark::State& state) {
  ScriptList list;
  // Each record mixes text, an integer and a real; for i = 4 they are "item 4", 4 and 1.333.
  for (int i = 0; i < 1000; ++i)
    list.emplace_back(ScriptRecord{{"name", ScriptValue("item " + std::to_string(i))},
                                   {"index", ScriptValue::integer(i)},
                                   {"ratio", ScriptValue::real(i / 3.0)}});
  const ScriptValue value(std::move(list));
  for (auto _ : state) {
    // Both results die at the end of the pass, so freeing them is timed along with the two
    // conversions.
    auto d = valueToDescriptor(value);
    auto back = descriptorToValue(*d);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_DescriptorRoundTrip1000Records);

}  // namespace
