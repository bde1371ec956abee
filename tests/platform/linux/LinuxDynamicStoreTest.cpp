#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "platform/linux/LinuxDynamicStore.h"

namespace quillet::platform::linux_desktop {
namespace {

TEST(LinuxDynamicStore, KeysAreServedFromTheMachinesFacts) {
  SystemLog log("store-test");
  log.setEchoToStderr(false);
  LinuxDynamicStore store(log);
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less than the array, so the zero from its initialiser still ends a name that fills
  // all the space offered.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(store.copyValue("Setup:/System"), ScriptValue(ScriptRecord{{"HostName", ScriptValue(std::string(host))}}));

  const auto loopback = store.copyValue("State:/Network/Interface/lo/IPv4");
  ASSERT_TRUE(loopback && loopback->isRecord());
  const ScriptValue* addresses = findKey(loopback->record(), "Addresses");
  ASSERT_TRUE(addresses && addresses->isList());
  EXPECT_NE(std::find(addresses->list().begin(), addresses->list().end(), ScriptValue("127.0.0.1")), addresses->list().end());

  // Near misses of the keys above, such as an empty interface name or one with a slash, must give
  // no value.
  for (const char* unknown : {"State:/Nothing", "Setup:/System/More", "State:/Network/Interface//IPv4",
                              "State:/Network/Interface/lo/x/IPv4", "State:/Network/Interface/nosuch0/IPv4",
                              "State:/Network/Interface/lo/IPv5", ""})
    EXPECT_FALSE(store.copyValue(unknown)) << unknown;
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
