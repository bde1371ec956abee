/*
 * Runs one table of regular-expression cases through two commands, re and regex, which take the
 * same items with text and pattern swapped. Further tests cover lists that are too short, runaway
 * patterns, ill-formed text, non-text items and very large input. The missing value stands for a
 * failed or unknown operation or a group without a match, while no reply at all means too few
 * items.
 */
#include "commands/TextCommandTestSupport.h"
#include "support/ShortRegexAllowance.h"

using namespace quillet;
using namespace quillet::testing;

using RegexCommands = TextCommandTest;

namespace {

struct Case {
  std::string word;
  std::string text;
  std::string pattern;
  // An optional fourth item: a group number or list of numbers for capture, the replacement for
  // replace. Without it the list has only three items, which is not the same as passing an empty
  // text.
  std::optional<ScriptValue> v;
  std::optional<ScriptValue> reply;
};

}  // namespace

TEST_F(RegexCommands, ReAndRegexDifferOnlyInTheOrderOfTextAndPattern) {
  // Without a number, or with an empty text, capture takes group 1: "k" from "k=v". A list of
  // numbers gives a list of the same length, with the missing value for groups that do not exist.
  // split drops an empty piece at the end but keeps those at the start and in the middle, and adds
  // what the pattern's groups captured.
  const Case cases[] = {
      {"ismatched", "Hello", "(?i)^h", std::nullopt, integer(1)},
      {"isMatchedByRegex", "Hello", "^h", std::nullopt, integer(0)},
      {"matchedlist", "a1b22c333", "\\d+", std::nullopt, texts({"1", "22", "333"})},
      {"componentsmatchedbyregex", "abc", "x", std::nullopt, texts({})},
      {"capture", "k=v", "(\\w+)=(\\w+)", std::nullopt, "k"},
      {"capture", "k=v", "(\\w+)=(\\w+)", "", "k"},
      {"capture", "k=v", "(\\w+)=(\\w+)", integer(2), "v"},
      {"capture", "k=v", "(\\w+)=(\\w+)", "2", "v"},
      {"stringbymatching", "k=v", "(\\w+)=(\\w+)", integer(0), "k=v"},
      {"capture", "k=v", "(\\w+)=(\\w+)", texts({"1", "2"}), texts({"k", "v"})},
      {"capture", "k=v", "(\\w+)=(\\w+)", ScriptValue(ScriptList{integer(2), integer(5), integer(-1), integer(0)}),
       ScriptValue(ScriptList{"v", kMissing, kMissing, "k=v"})},
      {"capture", "no match", "(\\w+)=(\\w+)", std::nullopt, kMissing},
      {"capture", "no match", "(\\w+)=(\\w+)", texts({"1"}), ScriptValue(ScriptList{kMissing})},
      {"capture", "k=v", "(\\w+)=(\\w+)", integer(3), kMissing},
      {"capture", "k=v", "(\\w+)=(\\w+)", integer(-1), kMissing},
      {"capture", "b", "(a)|(b)", integer(1), kMissing},  // a group that took no part
      {"split", "a,b,,c,", ",", std::nullopt, texts({"a", "b", "", "c"})},
      {"split", ",a", ",", std::nullopt, texts({"", "a"})},
      {"componentsseparatedbyregex", "a,b", "(,)", std::nullopt, texts({"a", ",", "b"})},
      {"split", "", ",", std::nullopt, texts({})},
      {"replace", "ab-cd", "(\\w+)-(\\w+)", "$2-$1", "cd-ab"},
      {"stringbyreplacingoccurrencesofregex", "ab-cd", "(\\w+)-(\\w+)", "", ""},
      {"replace", "ab-cd", "(\\w+)-(\\w+)", std::nullopt, ""},
      {"replace", "ab", "(a)", "$7", kMissing},
      {"ismatched", "(", "(", std::nullopt, kMissing},  // ICU rejects the pattern
      {"split", "a1b", "[", std::nullopt, kMissing},
      {"count", "abc", "b", std::nullopt, kMissing},
  };
  for (const auto& c : cases) {
    // Both lists come from the same row, so a reply that differs between the commands can only
    // come from the item order.
    ScriptList re{c.word, c.text, c.pattern}, regex{c.word, c.pattern, c.text};
    if (c.v) {
      re.push_back(*c.v);
      regex.push_back(*c.v);
    }
    EXPECT_EQ(send("re", ScriptValue(re)), c.reply) << c.word << " " << c.text << " " << c.pattern;
    EXPECT_EQ(send("regex", ScriptValue(regex)), c.reply) << c.word << " " << c.pattern << " " << c.text;
  }
}

TEST_F(RegexCommands, TooFewItemsLeaveTheReplyEmpty) {
  EXPECT_EQ(send("re", {"ismatched", "text"}), std::nullopt);
  EXPECT_EQ(send("regex", "ismatched"), std::nullopt);
}

TEST_F(RegexCommands, BadInputGetsDefinedAnswers) {
  // A runaway pattern gives up instead of freezing the applet.
  const ShortRegexAllowance quick;
  // The nested repeats can divide 26 letters in 2^25 ways, about 33 million, and the final "!"
  // makes each of them fail.
  const std::string runawayText = std::string(26, 'a') + "!";
  EXPECT_EQ(send("re", {"ismatched", runawayText, "^(a+)+$"}), kMissing);
  EXPECT_EQ(send("re", {"replace", runawayText, "^(a+)+$", "x"}), kMissing);
  // An encoded surrogate is ill-formed text: each of its bytes reads as U+FFFD.
  EXPECT_EQ(send("re", {"matchedlist", "a\xED\xA0\x80z", "[^az]"}),
            texts({"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
  // Numbers where text is expected read as their decimal form.
  EXPECT_EQ(send("re", {"ismatched", integer(123), integer(2)}), integer(1));
  // A record has no text form here and splits like the empty text.
  EXPECT_EQ(send("re", {"split", ScriptValue(ScriptRecord{}), ","}), texts({}));
  // A 10 MB text.
  std::string big(10 << 20, 'a');
  // The text has 10,485,760 bytes and the comma sits at index 5,242,880, which leaves 5,242,879
  // letters for the second piece.
  big[big.size() / 2] = ',';
  auto pieces = send("re", {"split", big, ","});
  ASSERT_TRUE(pieces && pieces->isList());
  ASSERT_EQ(pieces->list().size(), 2u);
  EXPECT_EQ(pieces->list()[1].text().size(), big.size() / 2 - 1);
  EXPECT_EQ(send("re", {"ismatched", big, "b"}), integer(0));
}
