/*
 * Checks that boundToTarget turns a function taking its target first into a callable without that
 * parameter, which works on the caller's own CallCount and not on a copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/BoundToTarget.h"

namespace {

struct CallCount {
  int calls = 0;
};

int appendAndCount(CallCount& counter, std::string& text, const std::string& added) {
  text += added;
  return ++counter.calls;
}

}  // namespace

TEST(BoundToTarget, RunsOnTheTargetItWasBoundToWithArgumentsPassedThrough) {
  CallCount counter;
  const auto bound = quillet::boundToTarget(appendAndCount, counter);
  std::string text = "a";
  EXPECT_EQ(bound(text, "b"), 1);
  EXPECT_EQ(bound(text, "c"), 2);
  EXPECT_EQ(text, "abc");  // taken by reference, not copied
  EXPECT_EQ(counter.calls, 2);
}
