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

// The page's heading, its first line without the "# ".
inline std::string_view docPageTitle(const DocPage& page) {
  std::string_view first = page.text.substr(0, page.text.find('\n'));
  return first.starts_with("# ") ? first.substr(2) : first;
}

}  // namespace quillet
