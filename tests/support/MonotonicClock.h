#pragma once
// Seconds on the monotonic clock, for the deadlines of waits in the test support.

#include <chrono>

namespace quillet::testing {

inline double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace quillet::testing
