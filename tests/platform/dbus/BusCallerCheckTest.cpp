#include "platform/dbus/BusCallerCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform::linux_desktop {
namespace {

using Lines = std::vector<std::string>;

// A flood of refused calls from one user, from several connections: one line at once, the rest
// as one count when the minute is over, and nothing more once the user has gone quiet.
TEST(RefusalTally, AUserIsToldOnceAMinuteWithTheCountOfTheRest) {
  RefusalTally tally(60);
  EXPECT_EQ(tally.refused(1000, ":1.7", 0),
            "Refused a call on the session bus from :1.7 of user 1000; more from this user are counted and told "
            "once a minute");
  for (int i = 1; i < 10000; ++i) EXPECT_EQ(tally.refused(1000, i % 2 ? ":1.8" : ":1.9", i * 0.005), std::nullopt);
  // Other users, and callers the bus could not name, are told of on their own.
  EXPECT_TRUE(tally.refused(1001, ":1.10", 10));
  EXPECT_EQ(tally.refused(std::nullopt, "a peer-to-peer connection", 20),
            "Refused a call on the session bus from a peer-to-peer connection of an unknown user; more from this "
            "user are counted and told once a minute");
  EXPECT_EQ(tally.nextEnd(), 60);
  EXPECT_EQ(tally.ended(59.9), Lines{});
  EXPECT_EQ(tally.ended(60), Lines{"Refused 9999 more calls on the session bus from user 1000 (the last from :1.8) "
                                   "in the last minute"});
  // Nothing was counted for the other two: they are forgotten without a line.
  EXPECT_EQ(tally.ended(80), Lines{});
  // User 1000 goes on in a new minute, counted without a line at once.
  EXPECT_EQ(tally.refused(1000, ":1.11", 100), std::nullopt);
  EXPECT_EQ(tally.ended(120), Lines{"Refused 1 more call on the session bus from user 1000 (the last from :1.11) "
                                    "in the last minute"});
  EXPECT_EQ(tally.ended(180), Lines{});
  EXPECT_EQ(tally.nextEnd(), std::nullopt);
  // Quiet for a minute, a user is told of at once again.
  EXPECT_TRUE(tally.refused(1000, ":1.12", 200));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
