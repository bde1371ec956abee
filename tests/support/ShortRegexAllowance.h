#pragma once
// Runaway patterns give up after a fiftieth of a second of processor time while one of these is
// alive, instead of the runtime's 0.4 s: they still run far past it, and the suite does not wait.

#include "library/Regex.h"

namespace quillet::testing {

class ShortRegexAllowance {
public:
  ShortRegexAllowance() : replaced_(setRegexTimeAllowance(0.02)) {}
  ~ShortRegexAllowance() { setRegexTimeAllowance(replaced_); }
  ShortRegexAllowance(const ShortRegexAllowance&) = delete;
  ShortRegexAllowance& operator=(const ShortRegexAllowance&) = delete;

private:
  double replaced_;
};

}  // namespace quillet::testing
