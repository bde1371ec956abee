/*
 * Checks how commands are registered, found and served, and what some of the built-in ones do. The
 * registry tests use a probe command whose function stores the list it is given in a global, so a
 * test serves a descriptor and then reads what the function saw. The core command tests send a
 * class and event code to an applet and look at the reply or at what is left behind: the handler
 * result, the activation policy or the log lines.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/CommandRegistry.h"
#include "core/SettingsInterpreter.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {

ScriptList gSeen;
// The function gives no reply, so what it received can be seen in gSeen alone. The global keeps
// its value between calls until a test or the next call overwrites it.
CommandReply recordList(const CommandInput& in) {
  gSeen = in.list;
  return std::nullopt;
}
const PlainCommandRow kProbe[] = {{FourCharCode("Test"), FourCharCode("List"), "probeList", ParameterReading::List, recordList}};

// The value goes through a descriptor in both directions, as a command from the script would. An
// empty result can mean that there was no reply or that the reply couldn't be converted. The two
// codes must be valid four-character texts, since their conversion is used unchecked.
std::optional<ScriptValue> send(TestApplet& t, const char* cls, const char* id, std::optional<ScriptValue> param) {
  auto descriptor = param ? valueToDescriptor(*param) : std::nullopt;
  auto reply = t.app().sendCommand(*FourCharCode::fromText(cls), *FourCharCode::fromText(id), descriptor);
  return reply ? descriptorToValue(*reply) : std::nullopt;
}

}  // namespace

TEST(CommandRegistry, RefusesDuplicatesAndFindsByNameIgnoringCase) {
  CommandRegistry twice;
  twice.addFamily(kProbe);
  EXPECT_THROW(twice.addFamily(kProbe), std::logic_error);
  TestApplet t;
  const auto& shared = t.app().commands();
  ASSERT_TRUE(shared.findByName("dictsetvalue") || shared.findByName("nslog"));
  EXPECT_EQ(shared.findByName("nslog"), shared.find(FourCharCode("Debu"), FourCharCode("gLog")));
  // Codes compare with their case: "QlEt" and "QLET" run a handler in a test below, but "QleT"
  // finds nothing. Names, in contrast, ignore case.
  EXPECT_FALSE(shared.find(FourCharCode("QleT"), FourCharCode("RunH")));
}

TEST(CommandRegistry, ListReadingConventions) {
  CommandRegistry probe;
  probe.addFamily(kProbe);
  const CommandRow& row = *probe.findByName("probeList");
  struct Case {
    std::optional<Descriptor> parameter;
    ScriptList expected;
  };
  // A single value becomes a list of one, and no parameter an empty list. One item that can't be
  // read empties the whole list: in the last row the readable "a" is lost together with the item
  // after it.
  const Case cases[] = {
      {Descriptor::text("one"), {ScriptValue("one")}},
      {Descriptor::list({Descriptor::text("a"), Descriptor{DescType::kLong, int64_t(2)}}),
       {ScriptValue("a"), ScriptValue::integer(2)}},
      {std::nullopt, {}},
      {Descriptor::list({Descriptor::text("a"), Descriptor{FourCharCode("alis"), int64_t(1)}}), {}},
  };
  for (const auto& c : cases) {
    // Two rows expect an empty list. The stale value makes sure that they pass because the
    // function was called with one, not because the global happened to be empty.
    gSeen = {ScriptValue("stale")};
    serveCommand(row, c.parameter);
    EXPECT_EQ(gSeen, c.expected);
  }
  EXPECT_EQ(args::text({ScriptValue::integer(12), ScriptValue::real(2.5)}, 1), "2.5");
  EXPECT_EQ(args::text({ScriptValue::integer(12)}, 0), "12");
  // An index past the end gives empty text instead of failing, so commands can read optional items
  // without checking the length first.
  EXPECT_EQ(args::text({}, 3), "");
  EXPECT_EQ(args::word({ScriptValue("ObjectForKey")}, 0), "objectforkey");
}

TEST(CoreCommands, RunHandlerCallsDoHandlerWithTheRecordAsGiven) {
  const std::string script = R"(
    function doHandlerRefresh(record, activeApp, me) return {result = {x = record.x, handler = record.Handler or record.handler}} end
  )";
  TestApplet t("Fixture.app", &script);
  auto& result = t.app().settings().handlerResult;
  for (const char* cls : {"QlEt", "QLET"}) {
    // Both class codes must produce the same result, so the first one's is cleared before the
    // second runs.
    result.reset();
    // The command itself answers nothing; what the script returned is found in handlerResult.
    EXPECT_FALSE(send(t, cls, "RunH", ScriptValue(ScriptRecord{{"handler", ScriptValue("Refresh")}, {"x", ScriptValue::integer(1)}})));
    EXPECT_EQ(result, ScriptValue(ScriptRecord{{"x", ScriptValue::integer(1)}, {"handler", ScriptValue("Refresh")}}));
  }
  result.reset();
  send(t, "QlEt", "RunH", ScriptValue(ScriptRecord{{"Handler", ScriptValue("Refresh")}}));
  // The record had no x, so the script's x is nil and its table has no such key. That leaves the
  // handler name alone in the result.
  EXPECT_EQ(result, ScriptValue(ScriptRecord{{"handler", ScriptValue("Refresh")}}));
  // None of the three records below names a handler as text: one lacks the key, one isn't a
  // record, one has a list there. The marker value shows that no handler ran and that the old
  // result isn't cleared either.
  result = ScriptValue("untouched");
  send(t, "QlEt", "RunH", ScriptValue(ScriptRecord{{"x", ScriptValue::integer(1)}}));
  send(t, "QlEt", "RunH", ScriptValue("not a record"));
  send(t, "QlEt", "RunH", ScriptValue(ScriptRecord{{"handler", ScriptValue(ScriptList{})}}));
  EXPECT_EQ(result, ScriptValue("untouched"));
}

TEST(CoreCommands, SmallCommands) {
  TestApplet t;
  // Activation policy names compare with their case.
  send(t, "App_", "ActP", ScriptValue("nsapplicationactivationpolicyaccessory"));
  // The lower-case name isn't recognised and leaves the policy as it was.
  EXPECT_EQ(t.app().platform().workspace->activationPolicy(), platform::ActivationPolicy::Regular);
  send(t, "App_", "ActP", ScriptValue("LSUIElement"));
  EXPECT_EQ(t.app().platform().workspace->activationPolicy(), platform::ActivationPolicy::Accessory);

  // The log command writes the value's text, "Unknown Value" for nothing, nothing with debuglog 0.
  send(t, "Debu", "gLog", ScriptValue::integer(5));
  send(t, "Debu", "gLog", std::nullopt);
  // The setting takes effect for the next log command, so "hidden" must be absent from the two
  // lines compared below.
  t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"debuglog", ScriptValue::integer(0)}}));
  send(t, "Debu", "gLog", ScriptValue("hidden"));
  EXPECT_EQ(t.logLines, (std::vector<std::string>{"5", "Unknown Value"}));

  // Sleep returns at once for 0, negative numbers and text without a number.
  const auto start = std::chrono::steady_clock::now();
  for (auto v : {ScriptValue::integer(0), ScriptValue::integer(-1), ScriptValue("soon")}) send(t, "Slee", "p___", v);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // The reply exists and holds the missing value, which differs from the last check of this test,
  // where no reply comes at all.
  EXPECT_TRUE(send(t, "Info", "AApp", std::nullopt)->isMissing());
  auto me = send(t, "Info", "TApp", std::nullopt);
  ASSERT_TRUE(me && me->isRecord());
  EXPECT_TRUE(findKey(me->record(), "scriptPath"));
  EXPECT_FALSE(send(t, "PGSN", "Medi", ScriptValue("x")));
}
