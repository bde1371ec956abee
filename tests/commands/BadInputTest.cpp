// Every command of the store and list families, sent every kind of wrong parameter.

#include "core/CommandRegistry.h"
#include "commands/StoreTestSupport.h"
#include "core/Descriptor.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::kEmpty;
using quillet::testing::t;
using quillet::testing::list;

namespace {

class BadInput : public quillet::testing::StoreTest {
protected:
  std::optional<ScriptValue> sendDescriptor(std::string_view command, const std::optional<Descriptor>& parameter) {
    auto reply = serveCommand(*app().commands().findByName(command), parameter);
    return reply ? descriptorToValue(*reply) : std::nullopt;
  }
};

const char* const kCommands[] = {"DictHandleList", "DictHandleDict", "DictHandleNumber", "DictHandleText",
                                 "Dictinit",       "DictsetValue",   "DictgetList",      "DictgetValue",
                                 "DictdeleteValue", "DictdeleteAllValue", "DictallKeys", "ListHandle",
                                 "DictHandle",     "DictallValues"};

Descriptor nestedDescriptor(int depth) {
  Descriptor d = Descriptor::text("bottom");
  for (int i = 0; i < depth; ++i) {
    std::vector<Descriptor> items;
    items.push_back(std::move(d));
    d = Descriptor::list(std::move(items));
  }
  return d;
}

}  // namespace

TEST_F(BadInput, NoParameterWrongKindsAndTooFewItemsAnswerNothing) {
  const ScriptValue wrongKinds[] = {
      ScriptValue::missing(),
      ScriptValue::null(),
      ScriptValue(ScriptRecord{{std::string("a"), ScriptValue::integer(1)}}),
      ScriptValue::constant(FourCharCode("abcd")),
      ScriptValue::real(2.5),
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(send(command, std::nullopt), kEmpty);
    EXPECT_EQ(send(command, list({})), kEmpty);
    // A single value reads as a one-item list: too few for every command that needs a key.
    const std::string_view name(command);
    const bool oneItemIsEnough = name == "Dictinit" || name == "DictdeleteAllValue" || name == "DictallKeys" ||
                                 name == "DictallValues";
    for (const auto& value : wrongKinds) {
      auto reply = send(command, value);
      if (!oneItemIsEnough) {
        EXPECT_EQ(reply, kEmpty);
      }
    }
  }
}

TEST_F(BadInput, NestingFarPastTheLimitReadsAsAnEmptyList) {
  send("DictsetValue", list({t("d"), t("k"), t("kept")}));
  // Deep enough to be refused several times over, shallow enough to be freed on a sanitizer's stack.
  const Descriptor deep = nestedDescriptor(5 * kMaxValueDepth);
  std::vector<Descriptor> items{Descriptor::text("d"), Descriptor::text("k"), deep};
  for (const char* command : kCommands) {
    if (std::string_view(command) == "Dictinit") continue;
    EXPECT_EQ(sendDescriptor(command, deep), kEmpty) << command;
    EXPECT_EQ(sendDescriptor(command, Descriptor::list(items)), kEmpty) << command;
  }
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("k")})), t("kept"));
}

TEST_F(BadInput, ValuesNestedToTheLimitStillWork) {
  ScriptValue v("bottom");
  for (int i = 0; i < kMaxValueDepth - 1; ++i) {
    ScriptList wrapper;
    wrapper.push_back(std::move(v));
    v = ScriptValue(std::move(wrapper));
  }
  send("DictsetValue", list({t("d"), t("k"), v}));
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("k")})), v);
  // One level more than the script can send arrives through a list operation; the reply that
  // cannot be converted is empty, and the store keeps working and saving.
  send("DictHandleList", list({t("d"), t("deep"), t("push"), v}));
  send("DictHandleList", list({t("d"), t("deep"), t("count")}));
  store().saveToDefaults();
  relaunch();
  EXPECT_EQ(send("DictHandleList", list({t("d"), t("deep"), t("count")})), ScriptValue::integer(1));
}

TEST_F(BadInput, HugeParameters) {
  const std::string huge(4 << 20, 'n');
  send("DictsetValue", list({ScriptValue(huge), ScriptValue(huge), ScriptValue(huge)}));
  EXPECT_EQ(send("DictgetValue", list({ScriptValue(huge), ScriptValue(huge)})), ScriptValue(huge));
  ScriptList many;
  for (int i = 0; i < 200'000; ++i) many.push_back(ScriptValue::integer(i % 1000));
  auto reply = send("ListHandle", list({ScriptValue(many), t("uniq")}));
  ASSERT_TRUE(reply && reply->isList());
  EXPECT_EQ(reply->list()[0].list().size(), 1000u);
  EXPECT_EQ(send("DictHandleText", list({t("d"), t("k"), t("append"), ScriptValue(huge)})), ScriptValue(huge));
  // A number of a hundred thousand digits is beyond a real: the missing value, nothing stored.
  EXPECT_EQ(send("DictHandleNumber", list({t("d"), t("n"), t("+"), ScriptValue(std::string(100'000, '9'))})),
            ScriptValue::missing());
  EXPECT_EQ(send("DictgetValue", list({t("d"), t("n")})), ScriptValue::missing());
}
