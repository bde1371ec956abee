#pragma once
// Entries written to standard output, flushed after every batch so that a reader at the other
// end of a pipe sees each notification as it arrives.

#include <cstdio>

#include "earshot/EntryOutput.h"

namespace earshot {

class StandardOutput final : public EntryOutput {
public:
  void appendText(std::string_view entry) override { std::fwrite(entry.data(), 1, entry.size(), stdout); }
  void showNewest() override { std::fflush(stdout); }
};

}  // namespace earshot
