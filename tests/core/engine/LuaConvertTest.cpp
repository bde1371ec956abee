#include <gtest/gtest.h>

#include <filesystem>

#include "core/engine/ScriptEngine.h"
#include "core/engine/ScriptFile.h"
#include "library/FileIO.h"
#include "library/Text.h"
#include "support/TestApplet.h"

using namespace quillet;

namespace {

// A host that answers every command with its own parameter.
struct EchoHost : ScriptHost {
  std::optional<Descriptor> lastParameter;
  std::optional<Descriptor> sendCommand(FourCharCode, FourCharCode, const std::optional<Descriptor>& p) override {
    lastParameter = p;
    return p;
  }
  std::optional<std::pair<FourCharCode, FourCharCode>> findCommand(std::string_view name) override {
    if (lowercased(name) == "echo") return std::pair(FourCharCode("Test"), FourCharCode("Echo"));
    return std::nullopt;
  }
};

struct Engine {
  std::string dir = quillet::testing::makeTemporaryFolder();
  EchoHost host;
  std::unique_ptr<ScriptEngine> engine = makeLuaEngine(host, "Test");
  std::unique_ptr<Script> script;

  explicit Engine(const std::string& source) {
    writeFileAtomically(dir + "/main.scpt", source);
    LoadFailure failure;
    script = engine->load(dir + "/main.scpt", &failure);
    if (!script) throw std::runtime_error(failure.message);
  }
  ~Engine() { std::filesystem::remove_all(dir); }

  std::optional<ScriptValue> call(std::string_view name, ScriptList args = {}) {
    auto outcome = script->callHandler(lowercased(name), argumentListDescriptor(args));
    if (outcome.error) throw std::runtime_error(outcome.error->message.value_or("?"));
    return outcome.result ? descriptorToValue(*outcome.result) : std::nullopt;
  }
};

}  // namespace

TEST(LuaConvert, ScriptValuesBecomeRuntimeValues) {
  Engine e(R"(
    function labels() return {Title = "t", [quillet.constant("pnam")] = "n"} end
    function terms() return {[quillet.constant("pnam")] = "n"} end
    function kinds() return {1, 2.5, "x", {k = "v"}, 1 << 40, true, missing, null, quillet.constant("abcd"), {}} end
    function mixedKeys() return {1, 2, x = 3} end
    function echo(...) return {...} end
  )");
  auto labels = e.call("labels");
  ASSERT_TRUE(labels && labels->isRecord());
  EXPECT_EQ(labels->record().size(), 1u);
  EXPECT_TRUE(findKey(labels->record(), "Title"));
  auto terms = e.call("terms");
  EXPECT_TRUE(terms->record().count(FourCharCode("pnam")));

  auto kinds = e.call("kinds");
  ASSERT_TRUE(kinds && kinds->isList());
  const auto& l = kinds->list();
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0].integerValue().width, IntegerWidth::Bits32);
  EXPECT_EQ(l[1], ScriptValue::real(2.5));
  EXPECT_EQ(l[2], ScriptValue("x"));
  EXPECT_TRUE(l[3].isRecord());
  EXPECT_EQ(l[4].integerValue().width, IntegerWidth::Bits64);
  EXPECT_EQ(l[5], ScriptValue(true));
  EXPECT_TRUE(l[6].isMissing());
  EXPECT_TRUE(l[7].isNull());
  EXPECT_EQ(l[8], ScriptValue::constant(FourCharCode("abcd")));
  EXPECT_EQ(l[9], ScriptValue(ScriptList{}));
  EXPECT_FALSE(e.call("mixedKeys"));

  // Runtime values survive the trip into Lua and back.
  ScriptList values{ScriptValue("é"), ScriptValue::integer(-3), ScriptValue::real(0.25), ScriptValue::missing(),
                    ScriptValue::null(), ScriptValue::constant(FourCharCode("yes ")),
                    ScriptValue(ScriptRecord{{FourCharCode("pnam"), ScriptValue("n")}}),
                    ScriptValue(ScriptList{ScriptValue(ScriptRecord{{"a", ScriptValue::integer(1)}})})};
  EXPECT_EQ(e.call("echo", values), ScriptValue(values));
  // Booleans reach the script as the integers 1 and 0.
  EXPECT_EQ(e.call("echo", {ScriptValue(true)}), ScriptValue(ScriptList{ScriptValue::integer(1)}));
}

TEST(LuaConvert, CommandsByNameAndBySend) {
  Engine e(R"(
    function viaName() return quillet.Echo{1, "a"} end
    function viaSend() return quillet.send("Test", "Echo", "p") end
    function badCode() return quillet.send("Te", "Echo", "p") end
    function unknown() return quillet.NoSuchCommand end
    function empty() return quillet.send("Test", "Echo") end
    function deep() local t = {} local c = t for i = 1, 10000 do c[1] = {} c = c[1] end return quillet.Echo(t) end
  )");
  EXPECT_EQ(e.call("viaName"), ScriptValue(ScriptList{ScriptValue::integer(1), ScriptValue("a")}));
  EXPECT_EQ(e.call("viaSend"), ScriptValue("p"));
  EXPECT_TRUE(e.call("badCode")->isNull());  // nil: no command was sent
  EXPECT_TRUE(e.call("unknown")->isNull());
  EXPECT_TRUE(e.call("empty")->isNull());  // an empty reply is nil
  EXPECT_FALSE(e.host.lastParameter);
  // Nesting a script can build but no command can read arrives as the unreadable value.
  e.call("deep");
  ASSERT_TRUE(e.host.lastParameter);
  EXPECT_EQ(e.host.lastParameter->type, FourCharCode("????"));
}

// The collector may run a finalizer while a reply is being pushed into the script; a command
// the finalizer sends has a reply of its own and leaves the one being pushed whole.
TEST(LuaConvert, ACommandFromAFinalizerLeavesTheReplyBeingPushedWhole) {
  Engine e(R"(
    local finalized = 0
    function pushMany()
      local items = {}
      for i = 1, 2000 do items[i] = "item " .. i end
      for round = 1, 50 do
        setmetatable({}, {__gc = function() finalized = finalized + #quillet.Echo{"from a finalizer"} end})
        local back = quillet.Echo(items)
        for i = 1, #items do
          if back[i] ~= items[i] then return "round " .. round .. ", item " .. i .. ": " .. tostring(back[i]) end
        end
      end
      return finalized
    end
  )");
  auto outcome = e.call("pushMany");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->isText()) << outcome->text();
}

TEST(ScriptFile, PropertiesBlockSplitsAndJoins) {
  const std::string source = "x = 1 -- ]==] inside the source\n";
  const std::string json = R"({"a":"]==]","b":"]===]"})";
  const std::string joined = joinScriptFile(source, json);
  auto parts = splitScriptFile(joined);
  EXPECT_EQ(parts.source, source);
  EXPECT_EQ(parts.propertiesJson, json);
  // A file without a well-formed block is all source.
  for (std::string text : {std::string("no block"), source + "\n--[==[ quillet properties\n{}\n]==]\nmore"})
    EXPECT_EQ(splitScriptFile(text).source, text);
}

// Handlers are found by name ignoring case; the spelling found first is tried first next time,
// but a script that renames or replaces its handler is followed.
TEST(LuaHandlerLookup, FollowsAHandlerThatIsRenamedOrReplaced) {
  Engine e("function doThing() return 1 end\n"
           "function doRename() DOTHING = function() return 2 end doThing = nil end\n"
           "function doReplace() DOTHING = 3 dothing = function() return 4 end end\n");
  EXPECT_EQ(e.call("doThing"), ScriptValue::integer(1));
  EXPECT_EQ(e.call("DoThing"), ScriptValue::integer(1));
  e.call("doRename");
  EXPECT_EQ(e.call("doThing"), ScriptValue::integer(2));
  e.call("doReplace");
  EXPECT_EQ(e.call("doThing"), ScriptValue::integer(4));
  EXPECT_THROW(e.call("doGone"), std::runtime_error);
}
