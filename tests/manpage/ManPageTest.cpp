// The Markdown of the reference pages as roff: each construct the pages use, the characters roff
// would misread, and the lead's includes.

#include <gtest/gtest.h>

#include <map>

#include "manpage/ManPage.h"

using namespace quillet::manpage;

namespace {

TEST(ManPageTest, EachConstructOfThePagesBecomesItsRoff) {
  // Each row compares the complete output, so it also fixes what must not appear. In the wide
  // table the empty Default cell leaves no line and .br stands only between the two cells that
  // remain. In the long code row, roff's invisible break point \: comes before the brace and after
  // the comma and the slash.
  const struct {
    const char* what;
    const char* markdown;
    const char* roff;
  } cases[] = {
      {"a page's title is a section in capitals, a deeper heading a subsection",
       "# Hot keys\n\n## Key names\n", ".SH\nHOT KEYS\n.SS\nKey names\n"},
      {"a paragraph's lines stay lines of one paragraph", "one\ntwo\n\nthree\n", ".PP\none\ntwo\n.PP\nthree\n"},
      {"code and bold are bold, also when a code span goes on to the next line",
       "the key `idle\nsec` and **this**\n", ".PP\nthe key \\fBidle\nsec\\fR and \\fBthis\\fR\n"},
      {"a lone backtick or asterisk is text", "a ` b * c\n", ".PP\na ` b * c\n"},
      {"backslashes, minus signs and characters outside ASCII are escaped", "`\\` --x ×é\n",
       ".PP\n\\fB\\e\\fR \\-\\-x \\[u00D7]\\[u00E9]\n"},
      {"a line that would start with a request starts with a zero-width character",
       "a\n.profile and\n'quoted'\n", ".PP\na\n\\&.profile and\n\\&'quoted'\n"},
      {"a list item with its continuation", "- first\n  still first\n- second\n",
       ".IP \\(bu 2\nfirst\nstill first\n.IP \\(bu 2\nsecond\n"},
      {"a fenced block inside a list item stays with it, and the item goes on after it",
       "- bind it:\n  ```\n  .x -y\n  ```\n  done\n",
       ".IP \\(bu 2\nbind it:\n.sp\n.RS 4\n.nf\n\\&.x \\-y\n.fi\n.RE\ndone\n"},
      {"a fenced block of its own", "```lua\nreturn {a = 1}\n\n```\n",
       ".PP\n.RS 4\n.nf\nreturn {a = 1}\n\n.fi\n.RE\n"},
      {"an indented block after a paragraph", "text\n\n    earshot --stdout\n\nafter\n",
       ".PP\ntext\n.PP\n.RS 4\n.nf\nearshot \\-\\-stdout\n.fi\n.RE\n.PP\nafter\n"},
      {"a table of two columns: the tag and the text",
       "| Name | Key |\n|---|---|\n| `shift` | Shift |\n", ".TP\n\\fBshift\\fR\nShift\n"},
      {"a wider table: each further cell under its header, empty cells left out, \\| a bar",
       "| Key | Kind | Default | Effect |\n|---|---|---|---|\n| `a` | flag | | on `x\\|y` |\n",
       ".TP\n\\fBa\\fR\nKind: flag\n.br\nEffect: on \\fBx|y\\fR\n"},
      {"long code may break after commas and slashes and before braces", "`f{1,2}/x`\n",
       ".PP\n\\fBf\\:{1,\\:2}/\\:x\\fR\n"},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's description names the one
  // that failed.
  for (const auto& c : cases) EXPECT_EQ(roffFromMarkdown(c.markdown), c.roff) << c.what;
}

TEST(ManPageTest, TheLeadIncludesPagesAndGivesItsHeadingToAPageRightAfterIt) {
  // The transparent std::less<> lets find take the string_view below without building a string.
  const std::map<std::string, std::string, std::less<>> pages{{"tool", "# Tool\n\nIt works.\n"},
                                                              {"keys", "# Keys\n\nTab.\n"}};
  // An empty result is how the lookup reports that there is no page of that name.
  const auto source = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = pages.find(name);
    return found == pages.end() ? std::nullopt : std::optional(found->second);
  };
  // The tool page comes right after the DESCRIPTION heading, so its own title is dropped and its
  // text stands under DESCRIPTION. The keys page follows other text and keeps its title as a
  // section of its own.
  const std::string lead = "# NAME\n\ntool - a tool\n\n# DESCRIPTION\n<!-- include tool -->\n<!-- include keys -->\n";
  // The name is capitalized for .TH, while the unused fields stay as empty quotes so the later
  // ones keep their position.
  EXPECT_EQ(manPage({"tool", "1", "Tool 1.0"}, lead, source, nullptr),
            ".\\\" Made from the reference pages of docs/ at build time.\n"
            ".TH \"TOOL\" \"1\" \"\" \"Tool 1.0\" \"\"\n.nh\n.ad l\n"
            ".SH\nNAME\n.PP\ntool \\- a tool\n.SH\nDESCRIPTION\n.PP\nIt works.\n.SH\nKEYS\n.PP\nTab.\n");
  std::string missing;
  // One page that cannot be found fails the whole result instead of leaving a gap, and its name is
  // handed back through the last argument.
  EXPECT_EQ(manPage({"tool", "1", ""}, "<!-- include gone -->\n", source, &missing), std::nullopt);
  EXPECT_EQ(missing, "gone");
}

}  // namespace
