#pragma once
// Dictionary look-up for the script: the term at a position in a text, its definition from the
// dictd on localhost, and the window that shows it.
//
// A term is the word that ICU's word boundaries find at the position, widened to the longest run
// of neighbouring words (up to kMaxTermWords, joined by spaces or hyphens) that a dictionary has
// as a headword, so that "New York" is one term where the dictionary knows it. Without a server
// the term is the word alone. Offsets and lengths are in UTF-16 units.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DictionaryPanel.h"

namespace quillet {

inline constexpr size_t kMaxTermWords = 4;

struct TermRange {
  int32_t start = 0;   // UTF-16 units from the text's start
  int32_t length = 0;  // UTF-16 units
  std::string text;    // the term as it stands in the text
  friend bool operator==(const TermRange&, const TermRange&) = default;
};

// The term covering offset; nothing when the offset is outside the text or on no word (spaces,
// punctuation). knows answers whether a dictionary has a multi-word candidate (its words joined by
// single spaces where the text has white space).
std::optional<TermRange> findTermRange(std::string_view text, int64_t offset,
                                       const std::function<bool(const std::string&)>& knows);

class DefinitionLookup {
public:
  // panel: where the definition window goes; port: the dictd's.
  DefinitionLookup(platform::DictionaryPanel* panel, uint16_t port);

  std::optional<TermRange> termRange(std::string_view text, int64_t offset);
  // The definition of the term (in the dictionary of that short or full name when one is given
  // and there is such a dictionary, else in the first dictionary that has it).
  std::optional<std::string> definition(const std::string& term, const std::optional<std::string>& dictionary);
  void showPanel(const std::string& term, int x, int y);

  // The text the script saved under a name with the UI element commands (an element's text read
  // and kept there); nothing when none is saved under it. Set from what that feature offers.
  std::function<std::optional<std::string>(std::string_view name)> savedText;

private:
  platform::DictionaryPanel* panel_;
  uint16_t port_;
};

}  // namespace quillet
