#pragma once
// What Earshot's window keeps of its log: the newest entries, at most a number of them and a number
// of bytes in all, so that neither many entries nor a few huge ones grow it without end. An entry
// longer than kMaxWindowEntryBytes is shown cut short: a text view lays out a paragraph of
// megabytes for seconds on end.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace earshot {

inline constexpr size_t kMaxWindowEntries = 10000;
inline constexpr size_t kMaxWindowBytes = size_t(4) << 20;
inline constexpr size_t kMaxWindowEntryBytes = size_t(64) << 10;

// The entry as the window shows it: unchanged up to kMaxWindowEntryBytes; a longer one is cut at a
// character boundary and ends with a note of how many bytes were left out.
std::string windowEntry(std::string_view entry);

class RetainedEntries {
public:
  RetainedEntries(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // Records an entry appended at the end. Returns how many characters to remove from the start:
  // the oldest entries that no longer fit (never the newest one).
  size_t append(std::string_view entry);

  size_t entries() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }

private:
  struct Entry {
    size_t characters;
    size_t bytes;
  };
  size_t maxEntries_, maxBytes_;
  std::deque<Entry> entries_;  // oldest first
  size_t bytes_ = 0;
};

}  // namespace earshot
