// How features join the hub: their components are owned in the order of making and destroyed in
// the reverse one (a later component may hold an earlier one), and their control operations are
// bound to their targets, each name once.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/ControlOps.h"
#include "core/Feature.h"
#include "support/TestApplet.h"

using namespace quillet;
using nlohmann::json;

namespace {

// Notes its destruction.
struct Noted {
  Noted(std::string name, std::vector<std::string>& gone) : name(std::move(name)), gone(gone) {}
  ~Noted() { gone.push_back(name); }
  std::string name;
  std::vector<std::string>& gone;
};
struct Builder : Noted {
  using Noted::Noted;
};
struct Item : Noted {
  using Noted::Noted;
};
struct Popup : Noted {
  using Noted::Noted;
};

}  // namespace

TEST(FeatureComponents, AreFoundByTypeAndGoInTheReverseOrderOfTheirMaking) {
  std::vector<std::string> gone;
  {
    FeatureComponents components;
    auto& builder = components.make<Builder>("builder", gone);
    components.make<Item>("item", gone);
    components.make<Popup>("popup", gone);
    EXPECT_EQ(&components.get<Builder>(), &builder);
    EXPECT_EQ(components.get<Popup>().name, "popup");
    EXPECT_THROW(components.make<Item>("second item", gone), std::logic_error);
    EXPECT_THROW(components.get<std::string>(), std::logic_error);
  }
  // The refused second item was never made.
  EXPECT_EQ(gone, (std::vector<std::string>{"popup", "item", "builder"}));
}

namespace {

struct Counter {
  int value = 0;
};

ControlAnswer bump(Counter& counter, const json& request) {
  counter.value += request.value("by", 1);
  return json{{"value", counter.value}};
}
void counterState(Counter& counter, json& state) { state["counter"] = counter.value; }

const ControlOpFor<Counter> kCounterOps[] = {{"bump", bump}};
const StateContributorFor<Counter> kCounterState[] = {counterState};

}  // namespace

TEST(ControlRegistry, BindsEachOperationToItsTargetAndRefusesANameGivenTwice) {
  Counter first, second;
  ControlRegistry registry;
  registry.addOps(kCounterOps, first);
  registry.addStateContributors(kCounterState, first);
  EXPECT_THROW(registry.addOps(kCounterOps, second), std::logic_error);

  ASSERT_NE(registry.find("bump"), nullptr);
  EXPECT_EQ(std::get<json>((*registry.find("bump"))(json{{"by", 2}})), (json{{"value", 2}}));
  EXPECT_EQ(first.value, 2);
  EXPECT_EQ(second.value, 0);
  EXPECT_EQ(registry.find("nonsense"), nullptr);
  EXPECT_EQ(registry.state(), (json{{"counter", 2}}));
}

// The hub lists the core's operations first, then each feature's in the order they are installed;
// an operation a backend adds under a feature's name is refused.
TEST(ControlRegistry, TheHubListsEveryOperationOnceInItsOrder) {
  quillet::testing::TestApplet applet;
  auto& registry = applet.app().controlOps();
  EXPECT_EQ(registry.opNames(), (std::vector<std::string_view>{"state", "call", "result", "send", "quit", "click",
                                                               "choose", "close", "hotkey", "open", "service"}));
  Counter counter;
  const ControlOpFor<Counter> clash[] = {{"hotkey", bump}};
  EXPECT_THROW(registry.addOps(clash, counter), std::logic_error);
  const json state = registry.state();
  for (const char* part : {"phase", "statusItem", "openMenu", "tasks", "watch", "hotKeys", "scNotificationKeys"})
    EXPECT_TRUE(state.contains(part)) << part;
}
