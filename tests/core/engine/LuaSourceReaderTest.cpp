// The static reading of a script's source follows Lua's own lexical rules: what a string or a
// comment holds is never a key, literals read as the values they spell, calls count their
// parameters at their own level, and no text hangs or overruns the reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/engine/LuaSourceReader.h"
#include "library/ValueJson.h"

using namespace quillet;

namespace {

// Every named field of every constructor, "line:key=value" with the value as JSON.
std::vector<std::string> fieldsOf(const SourceReading& reading) {
  // A constructor's own fields all come before those of the tables nested in it, so the expected
  // lists below run from outer to inner and not strictly in source order.
  std::vector<std::string> out;
  for (const auto& table : reading.constructors)
    for (const auto& field : table.fields)
      out.push_back(std::to_string(field.line) + ":" + field.key + "=" + valueToJson(field.value).dump());
  return out;
}

}  // namespace

TEST(LuaSourceReader, FieldsAndTheirLiteralValues) {
  const struct {
    const char* what;
    const char* source;
    std::vector<std::string> fields;
  } cases[] = {
      {"literals", "return {a = 'x', b = 2, c = 2.5, d = true, e = -3, f = 0x10, g = 1e2}",
       {"1:a=\"x\"", "1:b=2", "1:c=2.5", "1:d=true", "1:e=-3", "1:f=16", "1:g=100.0"}},
      {"an expression is no literal", "return {a = x, b = 'p' .. q, c = f(1), d = 2 + 3, e = {1, y}}",
       {"1:a={\"$\":\"missing\"}", "1:b={\"$\":\"missing\"}", "1:c={\"$\":\"missing\"}", "1:d={\"$\":\"missing\"}",
        "1:e=[1,{\"$\":\"missing\"}]"}},
      {"nested constructors are values and constructors of their own",
       "return {hotkeylist = {{name = 'A'}}, menu = {'x', 'y'}}",
       {"1:hotkeylist=[{\"name\":\"A\"}]", "1:menu=[\"x\",\"y\"]", "1:name=\"A\""}},
      {"keys in strings and comments are none",
       "-- {idelsec = 1}\n--[==[ {a = 1} ]] ]==]\nlocal s = \"{b = 2}\" .. '{c = 3}' .. [[{d = 4}]]\nreturn {e = 5}",
       {"4:e=5"}},
      {"bracketed text keys, and lines", "return {\n  ['idle sec'] = 1,\n  [k] = 2,\n  [1] = 3,\n  z = 4}",
       {"2:idle sec=1", "5:z=4"}},
      {"escapes decode", R"(return {a = "t\tq\"\65\x42\u{e9}\z
          end", b = 'it\'s', c = [==[
raw\n]]]==]})",
       {"1:a=\"t\\tq\\\"AB\xc3\xa9" "end\"", "2:b=\"it's\"", "2:c=\"raw\\\\n]]\""}},
      {"a function value inside a table", "return {handler = function() return {quit = 1} end, name = 'n'}",
       {"1:handler={\"$\":\"missing\"}", "1:name=\"n\"", "1:quit=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldsOf(readLuaSource(c.source)), c.fields) << c.what;
}

TEST(LuaSourceReader, ReturnedConstructorsAndCommandCalls) {
  const SourceReading reading = readLuaSource(
      "local t = {a = 1}\n"
      "function doRun() return {b = 2} end\n"
      "quillet.DictsetValue('prefs', 'x', {1, 2}, f(3, 4))\n"
      "quillet.DictsetValue{'prefs', 'x', 1}\n"
      "quillet.NSLog 'hi'\n"
      "quillet.activeAppInfoDic()\n"
      "local send = quillet.send\n");
  // The two named tables, the {1, 2} passed as a parameter and the braces of the second
  // DictsetValue call make four.
  ASSERT_EQ(reading.constructors.size(), 4u);
  EXPECT_FALSE(reading.constructors[0].returned);
  EXPECT_TRUE(reading.constructors[1].returned);
  std::vector<std::string> calls;
  for (const auto& call : reading.calls)
    calls.push_back(std::to_string(call.line) + ":" + call.name + "/" + std::to_string(call.arguments));
  EXPECT_EQ(calls, (std::vector<std::string>{"3:DictsetValue/4", "4:DictsetValue/1", "5:NSLog/1", "6:activeAppInfoDic/0"}));
  EXPECT_TRUE(reading.texts.contains("prefs"));
  EXPECT_TRUE(reading.texts.contains("hi"));
}

// Finishing is itself the check: endless reading or a stack overflow would take down the test
// program rather than fail an expectation.
TEST(LuaSourceReader, AnyTextGivesAReadingAndEnds) {
  const std::string deep = std::string(100000, '{') + "a = 1" + std::string(100000, '}');
  const char* broken[] = {"{{{{", "quillet.a(", ")))}}}]]", "return {a = ", "'unfinished\nreturn {b = 2}",
                          "--[[ never closed", "[==[ never closed", "0x", "return {[", "quillet.x{a = (1, }"};
  EXPECT_NO_FATAL_FAILURE(readLuaSource(deep));
  // Each level opens a constructor, but only those up to the nesting limit are recorded, so 100000
  // levels yield just that many.
  EXPECT_EQ(readLuaSource(deep).constructors.size(), size_t(kMaxConstructorNesting));
  for (const char* source : broken) EXPECT_NO_FATAL_FAILURE(readLuaSource(source)) << source;
  // An unfinished short string ends at its line: the next line is read as code.
  EXPECT_EQ(fieldsOf(readLuaSource("'unfinished\nreturn {b = 2}")), (std::vector<std::string>{"2:b=2"}));
}
