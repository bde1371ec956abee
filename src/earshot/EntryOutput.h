#pragma once
// Where Earshot's log entries go: a terminal (standard output) or its window.

#include <string_view>

namespace earshot {

class EntryOutput {
public:
  virtual ~EntryOutput() = default;
  virtual void appendText(std::string_view entry) = 0;
  // After a batch of entries: make them visible (flush, scroll to the end).
  virtual void showNewest() = 0;
};

}  // namespace earshot
