#pragma once
// Tests that talk over a session bus of their own: it is named in DBUS_SESSION_BUS_ADDRESS for the
// test's life, so that the code under test and the applets the test starts reach it and not the
// machine's own session bus.

#include <gtest/gtest.h>

#include <memory>

#include "support/PrivateSessionBus.h"
#include "support/ScopedEnv.h"

namespace quillet::testing {

// The fixture Base with a private session bus; the test is skipped where dbus-daemon is not
// installed.
template <class Base>
class WithSessionBus : public Base {
protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    if (!PrivateSessionBus::daemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus = std::make_unique<PrivateSessionBus>(busUsers);
    ASSERT_TRUE(bus->running());
    busAddress = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address());
  }

  // Set before SetUp for a bus that other users may connect to.
  PrivateSessionBus::Users busUsers = PrivateSessionBus::Users::Own;
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<ScopedEnv> busAddress;
};

using SessionBusFixture = WithSessionBus<::testing::Test>;

}  // namespace quillet::testing
