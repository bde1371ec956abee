#pragma once
// A flag the main loop raises as it begins each iteration, for work that is needed at most once
// per iteration however many times it is asked for (checking whether a file changed).

#include <glib.h>

namespace quillet {

class IterationFlag {
public:
  IterationFlag();
  ~IterationFlag();
  IterationFlag(const IterationFlag&) = delete;
  IterationFlag& operator=(const IterationFlag&) = delete;

  // True the first time it is asked after the main loop began an iteration (and the very first
  // time); lowers the flag.
  bool take();

private:
  GSource* source_;
  bool raised_ = true;
};

}  // namespace quillet
