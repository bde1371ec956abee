/*
 * Checks how system notifications and watched system values turn into script handler calls. Each
 * applet test first subscribes through a setting, then posts to a headless notification center or
 * changes the headless dynamic store, and finally reads the recorded calls. Subscribing has to
 * come first, since only listed names and keys are delivered. Handler names are "do" plus the
 * lower-cased name, with dots, colons and slashes turned into underscores.
 */
#include <gtest/gtest.h>

#include "core/SettingsInterpreter.h"
#include "events/SystemBroadcasts.h"
#include "platform/headless/HeadlessBroadcasts.h"
#include "support/HandlerCalls.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::HandlerCalls;
using quillet::testing::TestApplet;
namespace hl = quillet::platform::headless;

namespace {

ScriptValue list(std::initializer_list<ScriptValue> items) { return ScriptList(items); }

// Casting to a reference makes a platform of another kind throw std::bad_cast here, where a
// pointer cast would yield null.
hl::HeadlessNotificationCenter& center(TestApplet& t, bool workspace) {
  auto& platform = t.app().platform();
  return dynamic_cast<hl::HeadlessNotificationCenter&>(workspace ? *platform.workspaceCenter : *platform.distributedCenter);
}

hl::HeadlessDynamicStore& store(TestApplet& t) {
  return dynamic_cast<hl::HeadlessDynamicStore&>(*t.app().platform().dynamicStore);
}

}  // namespace

TEST(SystemBroadcasts, InformationKeepsTextAndNumbersAndRewritesPersistentIds) {
  // The ID keys cover each form a number may take. 255 becomes FF padded to 16 hex digits, -1
  // becomes its 64-bit two's complement, the text "4096" is read as decimal and gives 1000, and
  // the real 16.0 gives 10. The list, the nested record and the missing value are absent from the
  // result.
  const ScriptRecord userInfo{
      {"PersistentID", ScriptValue::integer(255)},
      {"Library PersistentID", ScriptValue::integer(-1, IntegerWidth::Bits64)},
      {"Playlist PersistentID", ScriptValue("4096")},
      {"Persistent ID", ScriptValue::real(16.0)},
      {"Name", ScriptValue("Blue")},
      {"Rating", ScriptValue::real(0.5)},
      {"Playing", ScriptValue(true)},
      {"Artists", list({"A", "B"})},
      {"Metadata", ScriptRecord{{"title", ScriptValue("x")}}},
      {"Nothing", ScriptValue::missing()},
  };
  ScriptRecord info = notificationInfoRecord(userInfo);
  // Works in place on the filtered record and touches only the ID keys: Rating is a number too,
  // yet stays 0.5.
  rewritePersistentIds(info);
  const ScriptRecord expected{
      {"PersistentID", ScriptValue("00000000000000FF")},
      {"Library PersistentID", ScriptValue("FFFFFFFFFFFFFFFF")},
      {"Playlist PersistentID", ScriptValue("0000000000001000")},
      {"Persistent ID", ScriptValue("0000000000000010")},
      {"Name", ScriptValue("Blue")},
      {"Rating", ScriptValue::real(0.5)},
      {"Playing", ScriptValue(true)},
  };
  EXPECT_EQ(ScriptValue(info), ScriptValue(expected));
}

TEST(SystemBroadcasts, DistributedNotificationCallsItsHandlerOncePerListing) {
  TestApplet t;
  HandlerCalls calls(t.app());
  // Listings add up instead of replacing each other. Ping is named in two settings and so has two
  // subscriptions, while Other has one.
  applySettings(t, {{"nsdistributednotificationlist", list({"com.example.Ping", "com.example.Other"})}});
  applySettings(t, {{"nsdistributednotificationlist", list({"com.example.Ping"})}});
  applySettings(t, {{"nsdistributednotificationlist", ScriptList{}}});  // an empty list adds nothing
  platform::BroadcastNotification ping{"com.example.Ping", ScriptValue("lamp"),
                                       ScriptRecord{{"PersistentID", ScriptValue::integer(255)},
                                                    {"Artists", list({"A"})}},
                                       std::nullopt};
  // post returns the number of deliveries, here one for each listing of Ping.
  EXPECT_EQ(center(t, false).post(ping), 2u);
  const auto delivered = calls.of("docom_example_ping");
  ASSERT_EQ(delivered.size(), 2u);
  const ScriptList expected{ScriptValue("com.example.Ping"), ScriptValue("lamp"),
                            ScriptRecord{{"PersistentID", ScriptValue("00000000000000FF")}}};
  EXPECT_EQ(ScriptValue(delivered[0].args), ScriptValue(expected));
  EXPECT_EQ(center(t, true).post(ping), 0u);  // subscribed as distributed, not workspace

  // An object that is neither text nor a number arrives as the missing value.
  platform::BroadcastNotification other{"com.example.Other", ScriptValue(list({"x"})), {}, std::nullopt};
  center(t, false).post(other);
  ASSERT_EQ(calls.of("docom_example_other").size(), 1u);
  EXPECT_TRUE(calls.of("docom_example_other")[0].args[1].isMissing());
}

TEST(SystemBroadcasts, WorkspaceNotificationMergesTheApplicationRecord) {
  TestApplet t;
  HandlerCalls calls(t.app());
  applySettings(t, {{"nsworkspacenotificationlist", list({"NSWorkspaceDidActivateApplicationNotification"})}});
  platform::BroadcastNotification activated{"NSWorkspaceDidActivateApplicationNotification", ScriptValue::missing(), {}, std::nullopt};
  // Both sources carry bundleIdentifier, so the test shows which one survives the merge; reason
  // exists only here and must be kept.
  activated.userInfo = {{"bundleIdentifier", ScriptValue("stale")}, {"reason", ScriptValue("click")}};
  activated.application = platform::RunningApplication{"Editor", "org.example.Editor", 77, "/usr/bin/editor", true};
  ASSERT_EQ(center(t, true).post(activated), 1u);
  const auto delivered = calls.of("donsworkspacedidactivateapplicationnotification");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].args[1].isMissing());
  const ScriptRecord& info = delivered[0].args[2].record();
  EXPECT_EQ(*findKey(info, "bundleIdentifier"), ScriptValue("org.example.Editor"));  // the application's wins
  EXPECT_EQ(*findKey(info, "localizedName"), ScriptValue("Editor"));
  EXPECT_EQ(readInteger(*findKey(info, "processIdentifier")), 77);
  EXPECT_EQ(*findKey(info, "reason"), ScriptValue("click"));
}

TEST(SystemBroadcasts, DynamicStoreWatchesTheFirstListAndDeliversKeysInOrder) {
  TestApplet t;
  HandlerCalls calls(t.app());
  auto& facts = store(t);
  // Set before anything is watched, so it causes no call; the handler first sees this value when
  // all keys are run further down.
  facts.setValue("State:/Network/Global/IPv4", ScriptRecord{{"PrimaryInterface", ScriptValue("eth0")}});
  applySettings(t, {{"scnotificationlist", list({"State:/Network/Global/IPv4", "Setup:/System"})}});
  applySettings(t, {{"scnotificationlist", list({"State:/Users/ConsoleUser"})}});  // ignored: the first list stays
  EXPECT_EQ(t.app().component<SystemBroadcasts>().scNotificationKeyArray(),
            (std::vector<std::string>{"State:/Network/Global/IPv4", "Setup:/System"}));

  facts.setValue("State:/Users/ConsoleUser", ScriptValue("ann"));  // not watched
  EXPECT_TRUE(calls.calls.empty());
  facts.setValue("Setup:/System", ScriptRecord{{"HostName", ScriptValue("desk")}});
  ASSERT_EQ(calls.calls.size(), 1u);
  // The colon and the slash of "Setup:/System" each become an underscore, hence two in a row.
  EXPECT_EQ(calls.calls[0].handler, "dosetup__system");
  EXPECT_EQ(ScriptValue(calls.calls[0].args), ScriptValue(ScriptList{ScriptRecord{{"HostName", ScriptValue("desk")}}}));

  calls.calls.clear();
  // Removing a watched key is a change as well: its handler runs with the missing value.
  facts.setValue("Setup:/System", std::nullopt);
  // Calls the handler of each watched key with its present value, changed or not. Setup:/System
  // was just removed, so its call carries the missing value.
  applySettings(t, {{"runscnotificationhandler", ScriptValue(true)}});
  ASSERT_EQ(calls.calls.size(), 3u);  // the removal, then both keys in list order
  EXPECT_TRUE(calls.calls[0].args[0].isMissing());
  EXPECT_EQ(calls.calls[1].handler, "dostate__network_global_ipv4");
  EXPECT_EQ(calls.calls[2].handler, "dosetup__system");
  EXPECT_TRUE(calls.calls[2].args[0].isMissing());
  // 0 reads as false, so nothing runs and the count stays at three.
  applySettings(t, {{"runscnotificationhandler", ScriptValue::integer(0)}});
  EXPECT_EQ(calls.calls.size(), 3u);
}
