/*
 * Checks compiling, searching, splitting and replacing with ICU patterns on UTF-8 text, mostly
 * through tables of cases. The results keep three outcomes apart: a match, no match, and an empty
 * optional for a call that could not be carried out, such as a bad group number or a match that
 * was given up. The later tests cover that last outcome, with a pattern that backtracks
 * exponentially, long texts that must still complete, and the log line written when a match is
 * abandoned.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "library/Regex.h"
#include "support/ShortRegexAllowance.h"

using namespace quillet;
using quillet::testing::ShortRegexAllowance;

namespace {

using Texts = std::vector<std::string>;

// Meant for patterns that compile, as the result is taken out of the optional whatever the check
// reports. Patterns expected to fail go to Regex::compile directly.
Regex compiled(std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex) << pattern;
  return std::move(*regex);
}

// The nested plus signs can divide 26 letters into groups in 2^25 ways, about 33 million. The "!"
// at the end makes each of them fail, so a backtracking matcher would try them all before
// answering.
const std::string kRunawayPattern = "^(a+)+$";
const std::string kRunawayText = std::string(26, 'a') + "!";

}  // namespace

TEST(Regex, PatternsIcuRejectsAreNothing) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "(?<name", "\\", "*a", "(?z)"})
    EXPECT_FALSE(Regex::compile(pattern)) << pattern;
  // The one-call form has no way to report a bad pattern and answers false, even though the text
  // equals the pattern.
  EXPECT_FALSE(regexIsMatched("(", "("));
}

TEST(Regex, IsMatchedSearchesAnywhereWithInlineOptions) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matched;
  };
  // Without inline options, "." stops at a newline and "^" holds just at the start of the text;
  // (?s) and (?m) lift those limits. An empty pattern matches even an empty text.
  const Case cases[] = {
      {"(?i)^h", "Hello", true},
      {"^h", "Hello", false},
      {"ll", "Hello", true},
      {"^ll$", "Hello", false},
      {"a.b", "a\nb", false},
      {"(?s)a.b", "a\nb", true},
      {"^b", "a\nb", false},
      {"(?m)^b", "a\nb", true},
      {"^.$", "\xF0\x9F\x98\x80", true},     // one code point, two UTF-16 units
      {"\\x{FFFD}", "a\xED\xA0\x80", true},  // an encoded surrogate is ill-formed: U+FFFD
      {"x", "", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(regexIsMatched(c.pattern, c.text), c.matched) << c.pattern << " / " << c.text;
}

TEST(Regex, FirstMatchGivesEveryGroup) {
  EXPECT_EQ(compiled("(\\w+)=(\\w+)").firstMatch("x k=v y=z"), (RegexCaptures{"k=v", "k", "v"}));
  // A group that took no part is nullopt here, which keeps it apart from a group that matched
  // empty text.
  EXPECT_EQ(compiled("(a)|(b)").firstMatch("b"), (RegexCaptures{"b", std::nullopt, "b"}));
  EXPECT_EQ(compiled("(a)?b").firstMatch("b"), (RegexCaptures{"b", std::nullopt}));
  // No match is an empty list, not nullopt, which is kept for a search that was given up.
  EXPECT_EQ(compiled("(x)").firstMatch("abc"), RegexCaptures{});
  EXPECT_EQ(compiled("(é+)").firstMatch("caféé!"), (RegexCaptures{"éé", "éé"}));
}

TEST(Regex, AllMatchesTakeEachGroupLeftToRight) {
  struct Case {
    const char* pattern;
    std::string text;
    int32_t group;
    std::optional<Texts> matches;
  };
  // "a*" on "baa" matches empty text before the "b", then "aa", then empty text at the end. Unlike
  // in firstMatch, a group that took no part is an empty string, so the list has one entry per
  // match. A group number outside the pattern gives nullopt, not an empty list.
  const Case cases[] = {
      {"\\d+", "a1b22c333", 0, Texts{"1", "22", "333"}},
      {"a*", "baa", 0, Texts{"", "aa", ""}},
      {"(\\w)=(\\d)?", "a=1 b= c=3", 2, Texts{"1", "", "3"}},
      {"x", "abc", 0, Texts{}},
      {"(x)", "x", 2, std::nullopt},
      {"(x)", "x", -1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.pattern).allMatches(c.text, c.group), c.matches) << c.pattern;
}

TEST(Regex, SplitKeepsLeadingAndInnerEmptyPiecesButNoTrailingOne) {
  struct Case {
    const char* pattern;
    std::string text;
    Texts pieces;
  };
  // Captured groups are put between the pieces, with "" for one that took no part: "(,)|(;)" on
  // "a;b" gives "a", "", ";", "b". One empty piece at the end is dropped, so "," on "," leaves a
  // single "". An empty match at the very start yields no piece, which is why "" splits "abc" into
  // just its three letters.
  const Case cases[] = {
      {",", "a,b,,c,", {"a", "b", "", "c"}},
      {",", ",a", {"", "a"}},
      {"(,)", "a,b", {"a", ",", "b"}},
      {"(,)|(;)", "a;b", {"a", "", ";", "b"}},
      {"x", "abc", {"abc"}},
      {",", "", {}},
      {",", ",", {""}},
      {"", "abc", {"a", "b", "c"}},
      {"b*", "abbc", {"a", "c"}},
      {"\\s*", "a b", {"a", "b"}},
      {"x", "\xF0\x9F\x98\x80x\xF0\x9F\x98\x81", {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"}},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.pattern).split(c.text), c.pieces) << c.pattern << " / " << c.text;
}

TEST(Regex, ReplaceAllExpandsTheTemplate) {
  struct Case {
    const char* pattern;
    std::string text;
    std::string replacement;
    std::optional<std::string> result;
  };
  // The third case passes a backslash before the dollar sign, which makes "$1" plain text. The
  // 1000 letters grow to 7000, so the output is far longer than the input. A reference to a group
  // the pattern lacks, or a lone "$", gives nullopt.
  const Case cases[] = {
      {"(\\w+)-(\\w+)", "ab-cd", "$2-$1", "cd-ab"},
      {"(\\w+)-(\\w+)", "ab-cd", "", ""},
      {"o", "foo", "\\$1", "f$1$1"},
      {"x", "abc", "y", "abc"},
      {"a", std::string(1000, 'a'), "bcdefgh", [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "bcdefgh";
         return s;
       }()},
      {"(a)", "a", "$2", std::nullopt},  // no group 2
      {"a", "a", "$", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compiled(c.pattern).replaceAll(c.text, c.replacement), c.result) << c.pattern << " / " << c.replacement;
}

TEST(Regex, RunawayPatternGivesUpInsteadOfFreezing) {
  // Stays in scope to the end of the test, so it covers each call below.
  const ShortRegexAllowance quick;
  Regex regex = compiled(kRunawayPattern);
  // Giving up is nullopt and not false, so a caller can tell it from a real "no match".
  EXPECT_EQ(regex.isMatched(kRunawayText), std::nullopt);
  EXPECT_EQ(regex.firstMatch(kRunawayText), std::nullopt);
  EXPECT_EQ(regex.allMatches(kRunawayText), std::nullopt);
  EXPECT_EQ(regex.split(kRunawayText), std::nullopt);
  EXPECT_EQ(regex.replaceAll(kRunawayText, "x"), std::nullopt);
  // The same compiled pattern still answers on a text it can handle.
  EXPECT_EQ(regex.isMatched("aaa"), true);
}

TEST(Regex, LongTextsGetTimeInProportionToTheirLength) {
  std::string text;
  for (int i = 0; i < 1'000'000; ++i) text += "ab";
  // Two million characters hold no "c", so the search must fail at each start position before it
  // can answer false.
  EXPECT_EQ(regexIsMatched("(a|b)c", text), false);
  EXPECT_EQ(compiled("b").allMatches(text)->size(), 1'000'000u);
}

// Patterns that rescan the rest of the text at each match, or backtrack a little on each line,
// are ordinary work: they complete on the texts scripts hand them.
TEST(Regex, OrdinaryPolynomialPatternsComplete) {
  // The loop ends at 316 lines, or 8216 characters. Four separators a line give 4 * 316 + 1 = 1265
  // pieces.
  std::string csv;  // 26 characters a line, four commas outside quotes
  while (csv.size() < 8192) csv += "abc,\"de,f\",12345,\"x\"\"y\",z\n";
  // 40,000 lines with two pairs each. A pair adds the text before it and its two groups, hence 3 *
  // 2 * 40,000 + 1 = 240,001 pieces, the last being the final newline.
  std::string config;  // 25 characters a line
  while (config.size() < 1'000'000) config += "key = value; other=thing\n";
  struct Case {
    const char* pattern;
    // A reference, so the long texts are not copied; csv and config must outlive the table.
    const std::string& text;
    size_t pieces;  // split pieces
  };
  const Case cases[] = {
      // The common quoted-CSV split: commas outside quotes only.
      {",(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)", csv, 4 * (csv.size() / 26) + 1},
      {"(\\w+)\\s*=\\s*(\\w+)", config, 3 * 2 * (config.size() / 25) + 1},
      {".*thing", config, config.size() / 25 + 1},
  };
  for (const auto& c : cases) {
    auto pieces = compiled(c.pattern).split(c.text);
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(pieces) << c.pattern;
    EXPECT_EQ(pieces->size(), c.pieces) << c.pattern;
  }
}

TEST(Regex, AnAbandonedMatchLogsOneLineNamingThePattern) {
  const ShortRegexAllowance quick;
  std::vector<std::string> lines;
  // The callback holds a reference to lines, so it must be removed before this test returns.
  setRegexAbandonLog([&](std::string_view line) { lines.emplace_back(line); });
  const std::string longRunaway = kRunawayPattern + "|" + std::string(100, 'z');
  struct Case {
    std::string pattern;
    std::string logged;
  };
  // The logged pattern is cut to 80 characters and followed by "...", and a newline in it becomes
  // a space so that the entry stays on one line.
  const Case cases[] = {
      {kRunawayPattern, "Regex : gave up matching \"^(a+)+$\""},
      {longRunaway, "Regex : gave up matching \"" + longRunaway.substr(0, 80) + "...\""},
      {"\n" + kRunawayPattern.substr(1), "Regex : gave up matching \" (a+)+$\""},
  };
  for (const auto& c : cases) {
    lines.clear();
    // The third pattern starts with a newline, so its text needs one as well; otherwise the match
    // would fail at once and never run away.
    EXPECT_EQ(compiled(c.pattern).split(c.pattern[0] == '\n' ? "\n" + kRunawayText : kRunawayText), std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{c.logged});
  }
  lines.clear();
  EXPECT_EQ(compiled(kRunawayPattern).isMatched("aaa"), true);  // a match that completes logs nothing
  EXPECT_FALSE(Regex::compile("("));                      // nor does a pattern ICU rejects
  EXPECT_TRUE(lines.empty());
  // Also keeps later tests from calling into a vector that no longer exists.
  setRegexAbandonLog(nullptr);
}
