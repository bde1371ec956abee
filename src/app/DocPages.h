#pragma once
// The reference pages of docs/, compiled in, as `quillet help [topic]` prints them.

#include <span>
#include <string_view>

namespace quillet {

struct DocPage {
  std::string_view topic;  // the page's file name without ".md"
  std::string_view text;   // Markdown
};

// Sorted by topic.
std::span<const DocPage> docPages();

}  // namespace quillet
