// Regular expressions through ICU, as the re and regex commands run them, against the same work
// done in plain Lua (string.gsub, string.find) in the same process: "replace" and "split" on a
// 1 MB text, "ismatched" on 100,000 short texts; the quoted-CSV split on 8 KB against a plain
// comma split, and how long a runaway pattern runs before it is abandoned.

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/Regex.h"

using namespace quillet;

namespace {

// About 1 MB of "name=value" pairs separated by commas, over many lines.
const std::string& megabyteText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (1 << 20); ++i) t += "key" + std::to_string(i) + "=value" + std::to_string(i % 97) + (i % 8 == 7 ? ",\n" : ", ");
    return t;
  }();
  return text;
}

// 100,000 short texts, half of which match.
const std::vector<std::string>& shortTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 100'000; ++i) t.push_back("item-" + std::to_string(i) + (i % 2 ? "-ok" : "-failed"));
    return t;
  }();
  return texts;
}

struct LuaState {
  std::unique_ptr<lua_State, decltype(&lua_close)> L{luaL_newstate(), lua_close};

  // The chunk's value is a function, kept in the registry and called once per iteration.
  explicit LuaState(const char* chunk) {
    luaL_openlibs(L.get());
    lua_pushlstring(L.get(), megabyteText().data(), megabyteText().size());
    lua_setglobal(L.get(), "text");
    lua_createtable(L.get(), int(shortTexts().size()), 0);
    for (size_t i = 0; i < shortTexts().size(); ++i) {
      lua_pushlstring(L.get(), shortTexts()[i].data(), shortTexts()[i].size());
      lua_rawseti(L.get(), -2, lua_Integer(i + 1));
    }
    lua_setglobal(L.get(), "texts");
    if (luaL_dostring(L.get(), chunk) != LUA_OK || !lua_isfunction(L.get(), -1)) throw std::runtime_error("bad chunk");
    function = luaL_ref(L.get(), LUA_REGISTRYINDEX);
  }
  // Runs the function; its one result is the size of what it made.
  lua_Integer run() {
    lua_rawgeti(L.get(), LUA_REGISTRYINDEX, function);
    if (lua_pcall(L.get(), 0, 1, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L.get(), -1));
    const lua_Integer n = lua_tointeger(L.get(), -1);
    lua_pop(L.get(), 1);
    return n;
  }
  int function = LUA_NOREF;
};

void IcuReplace1MB(benchmark::State& state) {
  for (auto _ : state) {
    auto regex = Regex::compile("(\\w+)=(\\w+)");
    auto replaced = regex->replaceAll(megabyteText(), "$2:$1");
    if (!replaced) state.SkipWithError("gave up");
    benchmark::DoNotOptimize(replaced);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(megabyteText().size()));
}
BENCHMARK(IcuReplace1MB)->Unit(benchmark::kMillisecond);

void LuaGsub1MB(benchmark::State& state) {
  LuaState lua("return function() local r = text:gsub('(%w+)=(%w+)', '%2:%1') return #r end");
  for (auto _ : state) benchmark::DoNotOptimize(lua.run());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(megabyteText().size()));
}
BENCHMARK(LuaGsub1MB)->Unit(benchmark::kMillisecond);

void IcuSplit1MB(benchmark::State& state) {
  for (auto _ : state) {
    auto regex = Regex::compile(",\\s*");
    auto pieces = regex->split(megabyteText());
    if (!pieces) state.SkipWithError("gave up");
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(megabyteText().size()));
}
BENCHMARK(IcuSplit1MB)->Unit(benchmark::kMillisecond);

void LuaFindSplit1MB(benchmark::State& state) {
  LuaState lua(R"(return function()
    local pieces, at = {}, 1
    while true do
      local s, e = text:find(',%s*', at)
      if not s then break end
      pieces[#pieces + 1] = text:sub(at, s - 1)
      at = e + 1
    end
    if at <= #text then pieces[#pieces + 1] = text:sub(at) end
    return #pieces
  end)");
  for (auto _ : state) benchmark::DoNotOptimize(lua.run());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(megabyteText().size()));
}
BENCHMARK(LuaFindSplit1MB)->Unit(benchmark::kMillisecond);

// As the command does it: the pattern compiled for every text.
void IcuIsMatched100kCompiledEachTime(benchmark::State& state) {
  for (auto _ : state) {
    int matched = 0;
    for (const auto& text : shortTexts()) matched += regexIsMatched("^item-\\d+-ok$", text).value_or(false);
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shortTexts().size()));
}
BENCHMARK(IcuIsMatched100kCompiledEachTime)->Unit(benchmark::kMillisecond);

// As a list operation does it: one compiled pattern for every item.
void IcuIsMatched100kCompiledOnce(benchmark::State& state) {
  for (auto _ : state) {
    auto regex = Regex::compile("^item-\\d+-ok$");
    int matched = 0;
    for (const auto& text : shortTexts()) matched += regex->isMatched(text).value_or(false);
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shortTexts().size()));
}
BENCHMARK(IcuIsMatched100kCompiledOnce)->Unit(benchmark::kMillisecond);

void LuaFind100k(benchmark::State& state) {
  LuaState lua(R"(return function()
    local matched = 0
    for i = 1, #texts do
      if texts[i]:find('^item%-%d+%-ok$') then matched = matched + 1 end
    end
    return matched
  end)");
  for (auto _ : state) benchmark::DoNotOptimize(lua.run());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shortTexts().size()));
}
BENCHMARK(LuaFind100k)->Unit(benchmark::kMillisecond);

// About 8 KB of CSV lines with quoted fields holding commas and doubled quotes.
const std::string& quotedCsvText() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < 8192) t += "abc,\"de,f\",12345,\"x\"\"y\",z\n";
    return t;
  }();
  return text;
}

void splitCsv(benchmark::State& state, const char* pattern) {
  auto regex = Regex::compile(pattern);
  for (auto _ : state) {
    auto pieces = regex->split(quotedCsvText());
    if (!pieces) state.SkipWithError("gave up");
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(quotedCsvText().size()));
}

// The baseline for the quoted split: every comma, one pass.
void IcuCommaSplit8KB(benchmark::State& state) { splitCsv(state, ","); }
BENCHMARK(IcuCommaSplit8KB)->Unit(benchmark::kMillisecond);

// Commas outside quotes: the look-ahead rescans the rest of the text at every comma.
void IcuQuotedCsvSplit8KB(benchmark::State& state) { splitCsv(state, ",(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)"); }
BENCHMARK(IcuQuotedCsvSplit8KB)->Unit(benchmark::kMillisecond);

// The runaway pattern: how long the guarded engine takes to give up.
void IcuRunawayGivesUp(benchmark::State& state) {
  auto regex = Regex::compile("^(a+)+$");
  const std::string text = std::string(30, 'a') + "!";
  for (auto _ : state) {
    auto matched = regex->isMatched(text);
    if (matched) state.SkipWithError("did not give up");
  }
}
BENCHMARK(IcuRunawayGivesUp)->Unit(benchmark::kMillisecond);

}  // namespace
