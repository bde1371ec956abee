// What the largest accepted inputs cost, end to end on the headless platform: a menu of as many
// entries as a menu list may have, a control line of the greatest accepted length, a handler
// name of the greatest accepted length and a settings record with as many values as a handler's
// result may hold. Each runs beside its baseline, the same input at a tenth of the size (or, for
// the name, a short one), so the ratio shows how the cost grows up to the cap.

#include <benchmark/benchmark.h>

#include <string>

#include "BenchApplet.h"
#include "app/ControlChannel.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "menubar/MenuBuilder.h"

using namespace quillet;

namespace {

using bench::BenchApplet;

// Menus of 1,000 and 10,000 entries, five of each size so that every request misses the menu
// cache; the lists are made once, at load, so that the handler's own work is returning one.
const char* const kMenuScript = R"lua(
menus = {}
for _, size in ipairs({1000, 10000}) do
  menus[size] = {}
  for variant = 1, 5 do
    local list = {"Variant " .. variant}
    local i = 0
    while #list < size do
      list[#list + 1] = "Item " .. i
      list[#list + 1] = "---tag " .. i
      if i % 3 == 0 then list[#list + 1] = "---state on" end
      if i % 10 == 9 then list[#list + 1] = "---separatorItem" end
      i = i + 1
    end
    while #list > size do list[#list] = nil end
    menus[size][variant] = list
  end
end
function doMenu(size, variant, activeApp, me)
  return {menubaritemtitle = "Caps", menuitemlist = menus[size][variant]}
end
)lua";

void BM_ApplyMenuOfEntries(benchmark::State& state) {
  BenchApplet applet(kMenuScript);
  const auto size = ScriptValue::integer(state.range(0));
  int variant = 0;
  for (auto _ : state) {
    applet.app->callScriptHandler("doMenu", {size, ScriptValue::integer(variant + 1)});
    variant = (variant + 1) % 5;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyMenuOfEntries)->Arg(kMaxMenuEntries / 10)->Arg(kMaxMenuEntries)->Unit(benchmark::kMillisecond);

// A `call` request whose argument is a list of short texts, filling the line to about bytes.
std::string callLineOfBytes(size_t bytes) {
  std::string line = R"({"op":"call","handler":"doTake","args":[[)";
  const std::string closing = "]]}";
  for (int i = 0; line.size() + 16 + closing.size() < bytes; ++i) line += "\"entry " + std::to_string(i % 100000) + "\",";
  line.pop_back();
  return line + closing;
}

void BM_ControlLineOfBytes(benchmark::State& state) {
  BenchApplet applet("function doTake(list, activeApp, me) end\n");
  size_t written = 0;
  ControlChannel channel(*applet.app, [&](std::string_view line) { written += line.size(); });
  const std::string line = callLineOfBytes(size_t(state.range(0)));
  if (line.size() > kMaxControlLineBytes) state.SkipWithError("the line is longer than the channel accepts");
  for (auto _ : state) channel.handleLine(line);
  state.SetBytesProcessed(int64_t(state.iterations() * line.size()));
  state.counters["written"] = benchmark::Counter(double(written) / double(state.iterations()));
}
BENCHMARK(BM_ControlLineOfBytes)
    ->Arg(int64_t(kMaxControlLineBytes / 10))
    ->Arg(int64_t(kMaxControlLineBytes))
    ->Unit(benchmark::kMillisecond);

void BM_HandlerNameOfBytes(benchmark::State& state) {
  const std::string name = "do" + std::string(size_t(state.range(0)) - 2, 'x');
  BenchApplet applet("_G['" + name + "'] = function(activeApp, me) return {result = 1} end\n");
  applet.app->callScriptHandler(name, {});
  if (!applet.app->settings().handlerResult) state.SkipWithError("the handler did not run");
  for (auto _ : state) applet.app->callScriptHandler(name, {});
}
BENCHMARK(BM_HandlerNameOfBytes)->Arg(16)->Arg(int64_t(kMaxHandlerNameLength))->Unit(benchmark::kMicrosecond);

// {result = list}: the record and the list count as two of the values a result may hold.
void BM_SettingsRecordOfValues(benchmark::State& state) {
  const int64_t values = state.range(0) - 2;
  BenchApplet applet("big = {}\nfor i = 1, " + std::to_string(values) +
                     " do big[i] = i end\nfunction doBig(activeApp, me) return {result = big} end\n");
  applet.app->callScriptHandler("doBig", {});
  const auto& accepted = applet.app->settings().handlerResult;
  if (!accepted || !accepted->isList() || int64_t(accepted->list().size()) != values)
    state.SkipWithError("the record was not accepted whole");
  for (auto _ : state) applet.app->callScriptHandler("doBig", {});
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SettingsRecordOfValues)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
