#pragma once
// Manual pages made from the reference pages of docs/: the Markdown those pages are written in
// (headings, paragraphs, "-" lists, fenced and indented code, tables, `code` and **bold**) turned
// into man(7) roff, so that `man quillet` and `quillet help` print the same text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::manpage {

// One page of Markdown as roff body text: "#" headings are sections (.SH, in capitals), deeper
// ones subsections (.SS); a table row is a tagged paragraph, its first cell the tag and every
// other cell a line "Header: cell". Characters roff would read as requests or escapes, and every
// character outside ASCII, are escaped.
std::string roffFromMarkdown(std::string_view markdown);

// Finds a page by its name (a file of docs/ without ".md"); nothing when there is none.
using PageSource = std::function<std::optional<std::string>(std::string_view name)>;

struct ManPageHead {
  std::string name;     // "quillet"
  std::string section;  // "1"
  std::string footer;   // "Quillet 1.2.2"
};

// The whole page: the .TH line, then the lead's Markdown, in which a line "<!-- include NAME -->"
// stands for the page NAME. Right after a heading of the lead, the included page's own first
// heading is left out: the lead's heading is its section. Nothing, with the name in missing, when
// an included page cannot be found.
std::optional<std::string> manPage(const ManPageHead& head, std::string_view lead, const PageSource& pages,
                                   std::string* missing);

}  // namespace quillet::manpage
