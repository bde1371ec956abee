#include "earshot/RetainedEntries.h"

#include <fmt/format.h>
#include <glib.h>

namespace earshot {

std::string windowEntry(std::string_view entry) {
  if (entry.size() <= kMaxWindowEntryBytes) return std::string(entry);
  size_t cut = kMaxWindowEntryBytes;
  while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return fmt::format("{}… ({} more bytes)\n\n--\n\n", entry.substr(0, cut), entry.size() - cut);
}

size_t RetainedEntries::append(std::string_view entry) {
  entries_.push_back({size_t(g_utf8_strlen(entry.data(), gssize(entry.size()))), entry.size()});
  bytes_ += entry.size();
  size_t removedCharacters = 0;
  while (entries_.size() > 1 && (entries_.size() > maxEntries_ || bytes_ > maxBytes_)) {
    removedCharacters += entries_.front().characters;
    bytes_ -= entries_.front().bytes;
    entries_.pop_front();
  }
  return removedCharacters;
}

}  // namespace earshot
